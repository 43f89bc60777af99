/*
 * Builds the product name, identifier, version and updater settings from generated constants on
 * the first call, and returns that same object on every later call.
 */
#include "app_context.hpp"

#include "app_context_values.hpp"

namespace quillmere {

const AppContext& app_context() {
  static const AppContext context{
      std::string(generated::app_product_name),
      std::string(generated::app_identifier),
      std::string(generated::app_version),
      {{std::string(generated::updater_endpoint)}, std::string(generated::updater_pubkey)},
  };
  return context;
}

}  // namespace quillmere
