#include "platform/linux/curl_http.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <type_traits>
#include <variant>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace quillmere {

// What every transfer of one client shares: TLS sessions and resolved names through a libcurl
// share handle, and the trust store, read on first use from the file and directory libcurl
// itself would read (the system's, unless the options name a CA file).
struct CurlHttp::Shared {
  explicit Shared(std::optional<std::filesystem::path> ca_file);
  ~Shared();
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // Points the handle at the share and, with OpenSSL, at the store read once.
  void apply(CURL* easy);

  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  std::optional<std::filesystem::path> ca_file;
  bool openssl = false;
  // The store, read again whenever its file or directory changed since (a CA installed while the
  // program runs, such as the backend package's, counts at the next request).
  std::mutex store_mutex;
  std::pair<std::string, std::string> trust_locations;  // file, directory
  X509_STORE* store = nullptr;
  std::pair<std::filesystem::file_time_type, std::filesystem::file_time_type> store_stamp;
};

namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Multi = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using Mime = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

std::unexpected<HttpError> fail(HttpErrorKind kind, std::string message) {
  return std::unexpected(HttpError{kind, std::move(message)});
}

std::unexpected<HttpError> fail(std::string message) { return fail(HttpErrorKind::other, std::move(message)); }

std::unexpected<HttpError> aborted() { return fail(HttpErrorKind::aborted, "request aborted"); }

HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpErrorKind::timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpErrorKind::connect;
    default: return HttpErrorKind::other;
  }
}

std::string escaped(const std::string& text) {
  std::unique_ptr<char, decltype(&curl_free)> out(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())),
                                                  curl_free);
  return out ? std::string(out.get()) : std::string();
}

std::expected<std::string, HttpError> full_url(const HttpRequest& request) {
  Url url(curl_url(), curl_url_cleanup);
  if (!url) return fail("out of memory");
  if (auto rc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0); rc != CURLUE_OK) {
    return fail("invalid URL " + request.url + ": " + curl_url_strerror(rc));
  }
  for (const auto& [name, value] : request.query) {
    auto pair = escaped(name) + '=' + escaped(value);
    if (auto rc = curl_url_set(url.get(), CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY); rc != CURLUE_OK) {
      return fail("invalid query for " + request.url + ": " + curl_url_strerror(rc));
    }
  }
  char* text = nullptr;
  if (auto rc = curl_url_get(url.get(), CURLUPART_URL, &text, 0); rc != CURLUE_OK) {
    return fail("invalid URL " + request.url + ": " + curl_url_strerror(rc));
  }
  std::string result(text);
  curl_free(text);
  return result;
}

bool is_token(std::string_view name) {
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::ranges::all_of(name, [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
  });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::expected<HeaderList, HttpError> header_list(const HttpRequest& request) {
  HeaderList list(nullptr, curl_slist_free_all);
  auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    static_cast<void>(list.release());
    list.reset(grown);
    return true;
  };
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    // A line break in a value would start a header of its own.
    if (!is_token(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail("invalid header " + name);
    }
    has_content_type = has_content_type || equals_ignoring_case(name, "Content-Type");
    if (!append(name + ": " + value)) return fail("out of memory");
  }
  if (std::holds_alternative<nlohmann::json>(request.body) && !has_content_type &&
      !append("Content-Type: application/json")) {
    return fail("out of memory");
  }
  // Without this curl waits up to a second for "100 Continue" before sending a large body.
  if (!append("Expect:")) return fail("out of memory");
  return list;
}

std::expected<Mime, HttpError> mime_form(CURL* easy, const HttpForm& form) {
  Mime mime(curl_mime_init(easy), curl_mime_free);
  if (!mime) return fail("out of memory");
  for (const auto& field : form) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    if (!part) return fail("out of memory");
    CURLcode rc = std::visit(
        [&](const auto& f) {
          CURLcode code = curl_mime_name(part, f.name.c_str());
          if constexpr (std::is_same_v<std::decay_t<decltype(f)>, HttpTextField>) {
            if (code == CURLE_OK) code = curl_mime_data(part, f.value.data(), f.value.size());
          } else {
            if (code == CURLE_OK) code = curl_mime_data(part, f.bytes.data(), f.bytes.size());
            if (code == CURLE_OK) code = curl_mime_filename(part, f.file_name.c_str());
            if (code == CURLE_OK) code = curl_mime_type(part, f.content_type.c_str());
          }
          return code;
        },
        field);
    if (rc != CURLE_OK) return fail(std::string("form: ") + curl_easy_strerror(rc));
  }
  return mime;
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// Drives one transfer to its end; a stop request wakes the poll so the call returns at once.
std::expected<CURLcode, HttpError> perform(CURL* easy, std::stop_token stop) {
  Multi multi(curl_multi_init(), curl_multi_cleanup);
  if (!multi) return fail("out of memory");
  if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return fail("cannot start the transfer");
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi.get(), easy};
  std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });

  for (;;) {
    if (stop.stop_requested()) return aborted();
    int running = 0;
    if (auto mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
      return fail(curl_multi_strerror(mc));
    }
    if (running == 0) break;
    if (auto mc = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr); mc != CURLM_OK) {
      return fail(curl_multi_strerror(mc));
    }
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
    if (message->msg == CURLMSG_DONE) return message->data.result;
  }
  return fail("the transfer ended without a result");
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* shared) {
  static_cast<CurlHttp::Shared*>(shared)->locks[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* shared) {
  static_cast<CurlHttp::Shared*>(shared)->locks[data].unlock();
}

// The CA file and directory libcurl was built to trust by default.
std::pair<std::string, std::string> default_trust_locations() {
  Easy easy(curl_easy_init(), curl_easy_cleanup);
  char* file = nullptr;
  char* dir = nullptr;
  if (easy) {
    curl_easy_getinfo(easy.get(), CURLINFO_CAINFO, &file);
    curl_easy_getinfo(easy.get(), CURLINFO_CAPATH, &dir);
  }
  return {file ? file : "", dir ? dir : ""};
}

// The CA file of the options replaces the default file only, as CURLOPT_CAINFO did.
std::pair<std::string, std::string> trust_locations_for(const std::optional<std::filesystem::path>& ca_file) {
  auto locations = default_trust_locations();
  if (ca_file) locations.first = ca_file->string();
  return locations;
}

std::pair<std::filesystem::file_time_type, std::filesystem::file_time_type> stamp_of(
    const std::pair<std::string, std::string>& locations) {
  std::error_code ignored;
  const auto changed = [&](const std::string& path) {
    return path.empty() ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(path, ignored);
  };
  return {changed(locations.first), changed(locations.second)};
}

// The flags are those libcurl sets on the stores it reads itself.
X509_STORE* read_store(const std::pair<std::string, std::string>& locations) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  const auto& [file, dir] = locations;
  // A location that cannot be read leaves the store without its CAs: the handshake then fails
  // as it would with libcurl's own reading.
  if (!file.empty()) static_cast<void>(X509_STORE_load_file(store, file.c_str()));
  if (!dir.empty()) static_cast<void>(X509_STORE_load_path(store, dir.c_str()));
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

CURLcode use_shared_store(CURL*, void* ssl_ctx, void* shared_ptr) {
  auto& shared = *static_cast<CurlHttp::Shared*>(shared_ptr);
  std::lock_guard guard(shared.store_mutex);
  const auto stamp = stamp_of(shared.trust_locations);
  if (!shared.store || stamp != shared.store_stamp) {
    if (X509_STORE* fresh = read_store(shared.trust_locations)) {
      // Contexts already made keep their own reference to the old store.
      if (shared.store) X509_STORE_free(shared.store);
      shared.store = fresh;
      shared.store_stamp = stamp;
    }
  }
  if (!shared.store) return CURLE_OUT_OF_MEMORY;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), shared.store);
  return CURLE_OK;
}

}  // namespace

CurlHttp::Shared::Shared(std::optional<std::filesystem::path> ca) : share(curl_share_init()), ca_file(std::move(ca)) {
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  openssl = version && version->ssl_version && std::string_view(version->ssl_version).starts_with("OpenSSL/");
  if (openssl) trust_locations = trust_locations_for(ca_file);
  if (!share) return;
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(share, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

CurlHttp::Shared::~Shared() {
  if (share) curl_share_cleanup(share);
  if (store) X509_STORE_free(store);
}

void CurlHttp::Shared::apply(CURL* easy) {
  if (share) curl_easy_setopt(easy, CURLOPT_SHARE, share);
  if (openssl) {
    // libcurl reads no trust locations itself; the callback hands the store read once.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, use_shared_store);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
  } else if (ca_file) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file->c_str());
  }
}

CurlHttp::CurlHttp(CurlHttpOptions options)
    : options_(std::move(options)), shared_((init_curl_once(), std::make_shared<Shared>(options_.ca_file))) {}

void CurlHttp::warm_up(const std::string& url) {
  Easy easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return;
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // A backend out of reach holds a worker no longer than this.
  constexpr std::chrono::milliseconds warm_up_limit = std::chrono::seconds(5);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min(options_.timeout, warm_up_limit).count()));
  shared_->apply(h);
  static_cast<void>(perform(h, {}));
}

HttpResult CurlHttp::send(const HttpRequest& request, std::stop_token stop) {
  if (stop.stop_requested()) return aborted();
  if (request.method == HttpMethod::get && !std::holds_alternative<std::monostate>(request.body)) {
    return fail("a GET request cannot carry a body");
  }
  auto url = full_url(request);
  if (!url) return std::unexpected(url.error());
  auto headers = header_list(request);
  if (!headers) return std::unexpected(headers.error());

  // Everything the handle points at is declared first, so it outlives the handle.
  char error_text[CURL_ERROR_SIZE] = {};
  std::string body;
  std::string json_text;
  if (const auto* json = std::get_if<nlohmann::json>(&request.body)) {
    try {
      json_text = json->dump();
    } catch (const nlohmann::json::exception& e) {
      return fail(std::string("JSON body: ") + e.what());
    }
  }
  Mime form(nullptr, curl_mime_free);
  Easy easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return fail("cannot create a libcurl handle");
  CURL* h = easy.get();
  auto timeout = request.timeout.value_or(options_.timeout);

  curl_easy_setopt(h, CURLOPT_URL, url->c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers->get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // Recordings and updates never travel in clear text, not even after a redirect.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  shared_->apply(h);

  if (request.method == HttpMethod::post) {
    if (const auto* fields = std::get_if<HttpForm>(&request.body)) {
      auto built = mime_form(h, *fields);
      if (!built) return std::unexpected(built.error());
      form = std::move(*built);
      curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
    } else {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, json_text.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_text.size()));
    }
  }

  auto result = perform(h, std::move(stop));
  if (!result) return std::unexpected(result.error());
  if (*result != CURLE_OK) {
    return fail(kind_of(*result), error_text[0] != '\0' ? error_text : curl_easy_strerror(*result));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return HttpResponse{static_cast<int>(status), std::move(body)};
}

}  // namespace quillmere
