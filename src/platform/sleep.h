#pragma once

namespace Quillomar {

// Suspends the calling thread for at least the given milliseconds.
void SleepMs(unsigned milliseconds);

}  // namespace Quillomar
