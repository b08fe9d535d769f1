// Components: pieces of a page that write themselves, with their children, to a Writer.
#pragma once

#include <functional>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "html/sink.hpp"
#include "html/writer.hpp"

namespace storefront::html {

// A component writes its markup and awaits Writer::Drain between its steps, so that
// full pieces leave while the rest is still being produced.
using Component = std::function<web::Task<Result<void>>(Writer&)>;

// Renders component through one 4096-byte buffer into sink and flushes it at the end.
// A request already cancelled stops it before anything is written. component and
// sink must outlive the returned task.
web::Task<Result<void>> Render(const Component& component, Sink& sink, RequestContext ctx);

}  // namespace storefront::html
