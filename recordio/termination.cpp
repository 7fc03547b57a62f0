#include "recordio/termination.h"
