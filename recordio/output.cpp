#include "recordio/output.h"
