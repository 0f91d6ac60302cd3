// Throws must unwind through the toolchain's own unwinder: the crash handler's
// stack-walking library exports the same entry points and, linked first, made
// every throw pay for signal-mask system calls.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define QV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_TEST_ASAN 1
#endif
#endif

TEST(ExceptionUnwinder, ThrowsUseTheToolchainUnwinder)
{
#ifdef QV_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer wraps _Unwind_RaiseException, so its wrapper is found first";
#endif
    void* raise = dlsym(RTLD_DEFAULT, "_Unwind_RaiseException");
    ASSERT_NE(raise, nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(raise, &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("libgcc_s"), std::string::npos) << info.dli_fname;

    int caught = 0;
    for (int i = 0; i < 100; ++i) {
        try {
            throw std::runtime_error("unwind");
        } catch (const std::runtime_error&) {
            ++caught;
        }
    }
    EXPECT_EQ(caught, 100);
}
