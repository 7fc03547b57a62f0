#include "recordio/input.h"
