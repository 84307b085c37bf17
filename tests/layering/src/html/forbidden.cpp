// Fixture of the layering test: every include below breaks the layering.
#include "html/allowed.h"
#include "base/allowed.h"
#include "css/token.h"
#include "../css/token.h"
#include "missing_beside.h"
