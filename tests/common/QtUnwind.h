#pragma once
// Qt is built without exceptions: an exception that a test throws on purpose through Qt's
// event delivery (to reach the window's last-resort catch) skips Qt's own clean-up of the
// event on the way, and the sanitizer build would count what Qt allocated for it as leaked.
// While a QtUnwindAllowance lives, this thread's allocations are not checked for leaks.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vctest {

class QtUnwindAllowance {
public:
    QtUnwindAllowance() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
    }
    ~QtUnwindAllowance() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
    QtUnwindAllowance(const QtUnwindAllowance&) = delete;
    QtUnwindAllowance& operator=(const QtUnwindAllowance&) = delete;
};

}  // namespace vctest
