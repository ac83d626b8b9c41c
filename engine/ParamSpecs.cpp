#include "ParamSpecs.h"
