// Fixture of the layering test: a selectors unit test that reaches into html/.
#include "selectors/allowed.h"
#include "support/allowed.h"
#include "html/document.h"
