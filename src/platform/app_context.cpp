#include "platform/app_context.hpp"

#include "app_context_values.hpp"

namespace quillmere {

namespace embedded {
extern const std::string_view window_icon_png;
}  // namespace embedded

const AppContext& app_context() {
  static const AppContext context{
      std::string(generated::app_product_name),
      std::string(generated::app_identifier),
      std::string(generated::app_version),
      embedded::window_icon_png,
      {{std::string(generated::updater_endpoint)}, std::string(generated::updater_pubkey)},
  };
  return context;
}

}  // namespace quillmere
