// A folder of PAM service files for the tests, used through pam_start_confdir so that the
// system's own /etc/pam.d is never touched.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace brume::auth::testing {

inline constexpr const char* kRightPassword = "open sesame";

class PamServices {
 public:
  PamServices() {
    char pattern[] = "/tmp/brume-pam-XXXXXX";
    dir_ = mkdtemp(pattern);
    std::string checker = dir_ + "/check-password";
    // pam_exec hands the typed password to the program on standard input, NUL-terminated.
    Write(checker, std::string("#!/bin/sh\npw=$(tr -d '\\000')\n[ \"$pw\" = \"") + kRightPassword + "\" ]\n");
    std::filesystem::permissions(checker, std::filesystem::perms::owner_all);
    Write(dir_ + "/brume-permit", "auth required pam_permit.so\naccount required pam_permit.so\n");
    Write(dir_ + "/brume-deny", "auth required pam_deny.so\naccount required pam_permit.so\n");
    Write(dir_ + "/brume-account-deny", "auth required pam_permit.so\naccount required pam_deny.so\n");
    Write(dir_ + "/brume-password",
          "auth required pam_exec.so expose_authtok quiet " + checker + "\naccount required pam_permit.so\n");
  }
  ~PamServices() { std::filesystem::remove_all(dir_); }
  PamServices(const PamServices&) = delete;
  PamServices& operator=(const PamServices&) = delete;

  const std::string& Dir() const { return dir_; }

 private:
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  std::string dir_;
};

}  // namespace brume::auth::testing
