// Linked into every test executable: whether CTest starts it or a developer
// runs it directly, the tests and the tools they start use the executable's
// own machine secret inside the build tree, never the secret of the user
// running them.

#include <cstdlib>

namespace {

const int kTestSecret = ::setenv("QUILLOMAR_MACHINE_SECRET", QM_TEST_MACHINE_SECRET, 1);

}  // namespace
