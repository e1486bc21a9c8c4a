#include "PgrTypes.h"
