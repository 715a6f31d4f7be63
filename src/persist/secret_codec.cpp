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

}  // namespace Quillomar
