// Root reads, writes and searches any file or folder whatever its mode. A test of a permission
// failure takes that away from its thread for the life of a scope, so that it holds for every
// user who runs it.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tev::test {

class WithoutFileOverride {
 public:
  WithoutFileOverride() { ok_ = set(false); }
  ~WithoutFileOverride() { set(true); }
  WithoutFileOverride(const WithoutFileOverride&) = delete;
  WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;
  bool ok() const { return ok_; }

 private:
  static bool set(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective =
        on ? (data[0].effective | (data[0].permitted & bits)) : (data[0].effective & ~bits);
    return ::syscall(SYS_capset, &header, data) == 0;
  }
  bool ok_ = false;
};

}  // namespace tev::test
