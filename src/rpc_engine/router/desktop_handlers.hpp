#pragma once
// The handlers of the desktop program's phone methods, and the request
// services that route the phone's requests through them. Each module that
// serves a route installs its handler here.
#include "app_state/request_services.hpp"
#include "rpc_engine/router/router.hpp"

namespace rpc_engine {

// Every route the desktop serves today, installed once.
Handlers desktop_handlers();

// default_request_services() with `dispatch` going through the router over
// `handlers`, and "terminal.toDoc" served by the Docs export.
app_state::RequestServices request_services_over(Handlers handlers);

// request_services_over(desktop_handlers()).
app_state::RequestServices desktop_request_services();

}  // namespace rpc_engine
