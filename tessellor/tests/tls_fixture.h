// HTTPS for the renderer's tests: certificates made at test time by
// make_test_certs.sh, with the test root made a trusted root of the test's
// Wine prefix only (trustroot.exe, the Windows certificate API) for as long
// as the test program runs, and removed again at its end.
#pragma once

#include <string>

namespace tess {

enum class TlsKind { kTrusted, kUntrustedRoot, kWrongHost, kExpired };

struct TlsCert {
  std::string certPem, keyPem;  // unix paths
  std::string urlHost;          // the name the renderer is given
};

class TlsFixture {
 public:
  // Made at the first call; stays until the program ends.
  static TlsFixture& Get();
  bool Ready() const { return why_.empty(); }
  const std::string& Why() const { return why_; }
  TlsCert For(TlsKind kind) const;
  ~TlsFixture();

 private:
  TlsFixture();
  std::string dir_, why_;
  bool trusted_ = false;
};

}  // namespace tess
