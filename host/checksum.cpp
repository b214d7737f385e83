#include "zipclass.h"
