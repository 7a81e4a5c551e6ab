// Throw-away TLS certificates made with the openssl command-line tool.
#include <fstream>

#include "support/engine_harness.hpp"
#include "support/tools.hpp"

namespace vantrel::test {

// Builds the chain in three openssl runs inside `folder`, which must already exist: a self-signed
// CA, a server key with its signing request, then the server certificate signed by that CA. Only
// the three paths in `files` are handed back; the CA key, the request and the extension file stay
// behind in the folder.
Result<TestCertificates> make_test_certificates(const std::filesystem::path& folder) {
  const TestCertificates files{.ca_cert = folder / "ca.pem",
                               .server_cert = folder / "server.pem",
                               .server_key = folder / "server.key"};
  const std::string ca_key = (folder / "ca.key").string();
  const std::string request = (folder / "server.csr").string();
  const std::string extensions = (folder / "server.ext").string();
  {
    // The inner block closes the stream, so the text is on disk before openssl reads it through
    // -extfile.
    std::ofstream out(extensions);
    out << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
           "basicConstraints=critical,CA:FALSE\n"
           "keyUsage=critical,digitalSignature,keyEncipherment\n"
           "extendedKeyUsage=serverAuth\n";
  }
  // The order matters, since the last step reads the CA pair of the first and the request of the
  // second. -nodes leaves the keys unencrypted, so openssl never stops to ask for a passphrase.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:prime256v1",
       "-nodes",
       "-keyout",
       ca_key,
       "-out",
       files.ca_cert.string(),
       "-days",
       "2",
       "-subj",
       "/CN=Vantrel Test CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", files.server_key.string(), "-out", request, "-subj", "/CN=localhost"},
      {"openssl", "x509", "-req", "-in", request, "-CA", files.ca_cert.string(), "-CAkey", ca_key,
       "-CAcreateserial", "-out", files.server_cert.string(), "-days", "2", "-extfile", extensions},
  };
  for (const auto& step : steps) {
    if (auto done = run_tool(step, folder); !done) return std::unexpected(done.error());
  }
  return files;
}

}  // namespace vantrel::test
