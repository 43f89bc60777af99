/*
 * Each send records the request and notifies arrived_, then answers with the front of the reply
 * queue. Request recording and the reply queue share one mutex.
 */
#include "fakes/fake_http.hpp"

namespace quillmere {

void FakeHttp::push(Reply reply) {
  std::lock_guard lock(mutex_);
  replies_.push_back(std::move(reply));
}

void FakeHttp::push_response(int status, std::string body) { push(HttpResponse{status, std::move(body)}); }

void FakeHttp::push_error(HttpErrorKind kind, std::string message) { push(HttpError{kind, std::move(message)}); }

HttpResult FakeHttp::send(const HttpRequest& request, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  requests_.push_back(request);
  arrived_.notify_all();
  // The request is recorded even when no reply is scripted.
  if (replies_.empty()) return std::unexpected(HttpError{HttpErrorKind::other, "no scripted reply"});
  Reply reply = std::move(replies_.front());
  replies_.pop_front();
  if (std::holds_alternative<Hang>(reply)) {
    // Nobody notifies this condition variable and its predicate is always false, so the wait ends
    // only when the stop token is requested. With a default token that never happens. Waiting
    // releases mutex_, so other threads keep using the fake meanwhile.
    std::condition_variable_any never;
    never.wait(lock, stop, [] { return false; });
    return std::unexpected(HttpError{HttpErrorKind::aborted, "request aborted"});
  }
  if (auto* error = std::get_if<HttpError>(&reply)) return std::unexpected(std::move(*error));
  return std::get<HttpResponse>(std::move(reply));
}

void FakeHttp::warm_up(const std::string& url) {
  std::lock_guard lock(mutex_);
  warmed_up_.push_back(url);
}

std::vector<std::string> FakeHttp::warmed_up() const {
  std::lock_guard lock(mutex_);
  return warmed_up_;
}

std::vector<HttpRequest> FakeHttp::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHttp::wait_for_requests(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // Returns at once if enough requests are already recorded, for example when count is 0.
  arrived_.wait(lock, [&] { return requests_.size() >= count; });
}

namespace {

const HttpForm* form_of(const HttpRequest& request) { return std::get_if<HttpForm>(&request.body); }

}  // namespace

// The first text field with the name wins; a file field of the same name is skipped. A body that
// is not a form gives none.
std::optional<std::string> form_text(const HttpRequest& request, std::string_view name) {
  if (const auto* form = form_of(request)) {
    for (const auto& field : *form) {
      if (const auto* text = std::get_if<HttpTextField>(&field); text && text->name == name) return text->value;
    }
  }
  return std::nullopt;
}

// The pointer points into the request's body and is valid only while that request lives.
const HttpFileField* form_file(const HttpRequest& request, std::string_view name) {
  if (const auto* form = form_of(request)) {
    for (const auto& field : *form) {
      if (const auto* file = std::get_if<HttpFileField>(&field); file && file->name == name) return file;
    }
  }
  return nullptr;
}

}  // namespace quillmere
