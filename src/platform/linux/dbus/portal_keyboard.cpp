#include "platform/linux/dbus/portal_keyboard.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include <spdlog/spdlog.h>

#include "platform/linux/dbus/portal_request.hpp"
#include "platform/linux/glib/glib_error.hpp"
#include "util/private_files.hpp"

namespace quillmere {

namespace {

constexpr const char* remote_desktop = "org.freedesktop.portal.RemoteDesktop";
constexpr guint32 keyboard_device = 1;
constexpr guint32 persist_until_revoked = 2;
// The user's choice can take a while; after this the paste goes on without keys.
constexpr std::chrono::seconds answer_wait{300};

constexpr unsigned keysym_shift = 0xffe1;
constexpr unsigned keysym_control = 0xffe3;
constexpr unsigned keysym_v = 0x76;

std::string read_token(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string token;
  std::getline(in, token);
  return token;
}

// The token lets the next run skip the question, so only the user may read it.
void write_token(const std::filesystem::path& file, const std::string& token) {
  auto kept = make_private_dir(file.parent_path());
  if (kept) kept = write_private_file(file, token + '\n');
  if (!kept) spdlog::warn("the remote-desktop grant could not be kept: {}", kept.error());
}

DesktopError from_portal(const PortalFailure& failure, const char* step) {
  if (failure.kind == PortalFailure::Kind::cancelled) {
    return {DesktopError::Kind::refused,
            "The desktop was not allowed to let the program type: allow remote control of the keyboard for it "
            "when it asks (it asks at the program's start)."};
  }
  return {DesktopError::Kind::failed,
          std::string("the desktop's remote-desktop portal (") + step + "): " + failure.message};
}

}  // namespace

bool PortalKeyboard::offered(const std::string& current_desktop) {
  return desktop_portal_implements(current_desktop, "org.freedesktop.impl.portal.RemoteDesktop");
}

std::expected<std::unique_ptr<PortalKeyboard>, DesktopError> PortalKeyboard::open(
    const std::filesystem::path& token_file) {
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return std::unexpected(DesktopError{DesktopError::Kind::unavailable, take_error_message(error)});
  const unsigned version = portal_interface_version(bus.get(), remote_desktop);
  if (version == 0) {
    return std::unexpected(
        DesktopError{DesktopError::Kind::unavailable, "The desktop's portal offers no remote-desktop keyboard."});
  }

  GVariantBuilder create;
  g_variant_builder_init(&create, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&create, "{sv}", "session_handle_token", g_variant_new_string("quillmere_keyboard"));
  auto created = call_portal_request(bus.get(), remote_desktop, "CreateSession", nullptr,
                                     g_variant_builder_end(&create), std::chrono::seconds(30));
  if (!created) return std::unexpected(from_portal(created.error(), "CreateSession"));
  const gchar* handle = nullptr;
  if (!g_variant_lookup(created->get(), "session_handle", "&s", &handle)) {
    return std::unexpected(DesktopError{DesktopError::Kind::failed, "the portal's session has no handle"});
  }
  std::unique_ptr<PortalKeyboard> keyboard(new PortalKeyboard(std::move(bus), handle));
  GDBusConnection* connection = keyboard->bus_.get();
  const char* session = keyboard->session_.c_str();

  GVariantBuilder devices;
  g_variant_builder_init(&devices, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&devices, "{sv}", "types", g_variant_new_uint32(keyboard_device));
  if (version >= 2) {
    g_variant_builder_add(&devices, "{sv}", "persist_mode", g_variant_new_uint32(persist_until_revoked));
    if (const auto token = read_token(token_file); !token.empty())
      g_variant_builder_add(&devices, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
  }
  auto selected = call_portal_request(connection, remote_desktop, "SelectDevices", g_variant_new("(o)", session),
                                      g_variant_builder_end(&devices), std::chrono::seconds(30));
  if (!selected) return std::unexpected(from_portal(selected.error(), "SelectDevices"));

  auto started = call_portal_request(connection, remote_desktop, "Start", g_variant_new("(os)", session, ""), nullptr,
                                     answer_wait);
  if (!started) return std::unexpected(from_portal(started.error(), "Start"));
  guint32 granted = 0;
  g_variant_lookup(started->get(), "devices", "u", &granted);
  if ((granted & keyboard_device) == 0) {
    return std::unexpected(DesktopError{DesktopError::Kind::refused,
                                        "The desktop granted remote control without the keyboard: allow the keyboard "
                                        "for the program when it asks."});
  }
  if (const gchar* token = nullptr; g_variant_lookup(started->get(), "restore_token", "&s", &token))
    write_token(token_file, token);
  return keyboard;
}

PortalKeyboard::~PortalKeyboard() { close_portal_session(bus_.get(), session_); }

std::expected<void, std::string> PortalKeyboard::key(unsigned keysym, bool pressed) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  auto sent = call_portal(
      bus_.get(), remote_desktop, "NotifyKeyboardKeysym",
      g_variant_new("(oa{sv}iu)", session_.c_str(), &options, static_cast<gint32>(keysym), pressed ? 1u : 0u));
  if (!sent) return std::unexpected(sent.error());
  return {};
}

std::expected<void, DesktopError> PortalKeyboard::type_paste(bool with_shift) {
  std::vector<unsigned> held{keysym_control};
  if (with_shift) held.push_back(keysym_shift);
  std::expected<void, std::string> sent;
  for (auto keysym : held)
    if (sent) sent = key(keysym, true);
  if (sent) sent = key(keysym_v, true);
  if (sent) sent = key(keysym_v, false);
  // Whatever failed, nothing stays held down.
  for (auto keysym = held.rbegin(); keysym != held.rend(); ++keysym) (void)key(*keysym, false);
  if (!sent) return std::unexpected(DesktopError{DesktopError::Kind::failed, "the portal keyboard: " + sent.error()});
  return {};
}

PortalKeyboardRequest::PortalKeyboardRequest(std::filesystem::path token_file) {
  // Detached: an unanswered question must not hold up the program's exit.
  std::thread([state = state_, token_file = std::move(token_file)] {
    auto opened = PortalKeyboard::open(token_file);
    if (opened) {
      spdlog::info("the desktop lets the program type into its windows (remote-desktop portal)");
    } else {
      spdlog::warn("no keyboard from the remote-desktop portal: {}", opened.error().message);
    }
    std::lock_guard lock(state->mutex);
    state->outcome = std::move(opened);
  }).detach();
}

std::expected<PortalKeyboard*, DesktopError> PortalKeyboardRequest::keyboard() {
  std::lock_guard lock(state_->mutex);
  if (!state_->outcome) {
    return std::unexpected(DesktopError{DesktopError::Kind::unavailable,
                                        "The desktop has not yet said whether the program may type into its "
                                        "windows: allow it in the desktop's remote-control question."});
  }
  if (!*state_->outcome) return std::unexpected(state_->outcome->error());
  return state_->outcome->value().get();
}

}  // namespace quillmere
