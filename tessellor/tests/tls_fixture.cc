/*
 * Sets up HTTPS certificates once per test program: a temporary folder filled by
 * make_test_certs.sh, whose root.der is then added as a trusted root through trustroot.exe under
 * Wine. The constructor stops at the first failing step and records why in why_, so Ready is
 * false; the destructor undoes only what succeeded.
 */
#include "tls_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "harness.h"

namespace fs = std::filesystem;

namespace tess {
namespace {

std::string TrustRootExe() {
  return (fs::path(TessellorExe()).parent_path() / "trustroot.exe").string();
}

}  // namespace

TlsFixture& TlsFixture::Get() {
  // Built at the first call and destroyed at program exit, which removes the trusted root again.
  static TlsFixture fixture;
  return fixture;
}

TlsFixture::TlsFixture() {
  char tmpl[] = "/tmp/tessellor-tls-XXXXXX";
  if (!mkdtemp(tmpl)) {
    why_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  const std::string script = wineprefix::Root() + "/tessellor/tests/make_test_certs.sh";
  if (std::system(("bash '" + script + "' '" + dir_ + "'").c_str()) != 0) {
    why_ = "make_test_certs.sh failed (is openssl installed?)";
    return;
  }
  Result run = RunWine({TrustRootExe(), "add", "Z:" + dir_ + "/root.der"});
  if (run.exitCode != 0) {
    why_ = "trustroot add failed: " + run.err;
    return;
  }
  trusted_ = true;
}

TlsFixture::~TlsFixture() {
  // The root is removed only when the add succeeded; dir_ stays empty if mkdtemp failed.
  if (trusted_) RunWine({TrustRootExe(), "remove", "Z:" + dir_ + "/root.der"});
  if (!dir_.empty()) fs::remove_all(dir_);
}

TlsCert TlsFixture::For(TlsKind kind) const {
  const char* name = kind == TlsKind::kTrusted         ? "trusted"
                     : kind == TlsKind::kUntrustedRoot ? "untrusted"
                     : kind == TlsKind::kWrongHost     ? "wronghost"
                                                       : "expired";
  return {dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key", "localhost"};
}

}  // namespace tess
