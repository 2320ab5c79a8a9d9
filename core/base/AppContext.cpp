/*
 * Builds the one shared context on the first App() call.
 */
#include "base/AppContext.h"

CAppContext& App()
{
    static CAppContext context;
    return context;
}
