// Makes a certificate a trusted root of the Wine prefix it runs in, or no
// longer one, for the renderer's HTTPS tests: the machine's own trust store
// is never touched, and nothing in the renderer turns verification off.
//   trustroot add FILE.der      into the local machine's ROOT store
//   trustroot remove FILE.der   out of it again
// Exit 0 when done, 1 when the store or the file failed, 2 on bad arguments.
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring verb = argv[1];
  if (verb != L"add" && verb != L"remove") return 2;
  FILE* f = _wfopen(argv[2], L"rb");
  if (!f) return 1;
  std::vector<BYTE> der;
  BYTE buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) der.insert(der.end(), buf, buf + n);
  fclose(f);
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (!store) {
    std::fprintf(stderr, "cannot open the ROOT store: error %lu\n", GetLastError());
    return 1;
  }
  PCCERT_CONTEXT cert =
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  bool ok = false;
  if (cert && verb == L"add") {
    ok = CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  } else if (cert) {
    PCCERT_CONTEXT found =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
    // Not there is as good as removed.
    ok = !found || CertDeleteCertificateFromStore(found);
  }
  if (!ok) std::fprintf(stderr, "%ls failed: error %lu\n", verb.c_str(), GetLastError());
  if (cert) CertFreeCertificateContext(cert);
  CertCloseStore(store, 0);
  return ok ? 0 : 1;
}
