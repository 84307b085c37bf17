// Fixture of the layering test: allowed includes only.
#include "css/token.h"
#include "base/result.h"
