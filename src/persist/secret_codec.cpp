/*
 * Holds the process-wide secret codec and the checks built on it. Every access takes the mutex,
 * and readers get their own shared_ptr, so a codec replaced meanwhile stays alive for them.
 */
#include "persist/secret_codec.h"

#include <mutex>

namespace Quillomar {
namespace {

std::mutex codecLock;
std::shared_ptr<TSecretCodec> installedCodec;

}  // namespace

void SetSecretCodec(std::shared_ptr<TSecretCodec> codec) {
  std::lock_guard<std::mutex> guard(codecLock);
  installedCodec = std::move(codec);
}

std::shared_ptr<TSecretCodec> SecretCodec() {
  std::lock_guard<std::mutex> guard(codecLock);
  return installedCodec;
}

// False without a codec or for an empty value, so without a codec no secret is ever refused.
bool IsProtectedElsewhere(std::string_view value) {
  std::shared_ptr<TSecretCodec> codec = SecretCodec();
  return codec && !value.empty() && codec->IsProtected(value);
}

// Returns the same reference it was given, so the caller's string must outlive the result.
const std::string& UsableSecret(const std::string& value, std::string_view what) {
  if (IsProtectedElsewhere(value))
    throw ESecretUnavailable(std::string(what) +
                             " was protected on another machine or by another user; enter it "
                             "again");
  return value;
}

}  // namespace Quillomar
