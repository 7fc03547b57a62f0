#include "recordio/freeform.h"
