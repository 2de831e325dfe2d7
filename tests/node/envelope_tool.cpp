// Drives ML-KEM-1024 and the backup envelope from the command line, for the cross-checks
// against an independent implementation:
//   envelope_tool mlkem-keygen SEED_HEX            -> ek hex, dk hex (one a line)
//   envelope_tool mlkem-encaps EK_HEX MESSAGE_HEX  -> ciphertext hex, shared secret hex
//   envelope_tool mlkem-decaps DK_HEX CT_HEX       -> shared secret hex
//   envelope_tool encrypt FILE   stdin {"connections", "folders", "passphrase", "includeSecrets"}
//   envelope_tool decrypt FILE   stdin {"passphrase"}; stdout {"ok", "payload", "envelope"} or
//                                {"ok": false, "error", "backupDecrypt"}
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "base/encoding.h"
#include "base/json.h"
#include "base/mlkem.h"
#include "store/backup_envelope.h"

using namespace brume;

namespace {

// Exit status 2 marks a wrong command line, which keeps it apart from the 1 that Die returns for a
// failed operation.
int Usage() {
  std::cerr << "usage: envelope_tool mlkem-keygen|mlkem-encaps|mlkem-decaps|encrypt|decrypt ARGS\n";
  return 2;
}

// The message goes to stderr so that stdout carries results only. The status is returned rather
// than passed to exit, so main can write return Die(...).
int Die(const Error& error) {
  std::cerr << error.Message() << "\n";
  return 1;
}

// Reads until end of input, so the caller must close stdin. Text that does not parse becomes an
// empty object, and the lookups in main then fall back to their defaults, such as an empty
// passphrase.
Json ReadStdinJson() {
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto json = ParseJson(text);
  return json ? *json : Json::object();
}

// Text that does not decode becomes an empty string, which is handed on to the ML-KEM call instead
// of stopping here.
std::string Hex(std::string_view text) {
  auto bytes = HexDecode(text);
  return bytes ? *bytes : std::string();
}

}  // namespace

// Each branch checks the exact argument count as well as the name, so a known command with too few
// or too many arguments falls through to Usage. argc includes the program name: mlkem-keygen with
// its one seed has argc 3.
int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  if (command == "mlkem-keygen" && argc == 3) {
    auto keys = mlkem::GenerateKey(Hex(argv[2]));
    if (!keys) return Die(keys.error());
    std::cout << HexEncode(keys->encapsulation_key) << "\n" << HexEncode(keys->decapsulation_key) << "\n";
    return 0;
  }
  if (command == "mlkem-encaps" && argc == 4) {
    // The message is the random input of encapsulation. Taking it from the caller makes the result
    // repeatable, so two implementations can be compared byte for byte.
    auto enc = mlkem::EncapsulateWithMessage(Hex(argv[2]), Hex(argv[3]));
    if (!enc) return Die(enc.error());
    std::cout << HexEncode(enc->ciphertext) << "\n" << HexEncode(enc->shared_secret) << "\n";
    return 0;
  }
  if (command == "mlkem-decaps" && argc == 4) {
    auto secret = mlkem::Decapsulate(Hex(argv[2]), Hex(argv[3]));
    if (!secret) return Die(secret.error());
    std::cout << HexEncode(*secret) << "\n";
    return 0;
  }
  if (command == "encrypt" && argc == 3) {
    Json input = ReadStdinJson();
    // A missing list counts as an empty one, so a backup without connections or folders can be
    // requested. A list that FromJson rejects ends in "bad input".
    auto connections = FromJson<std::vector<store::Connection>>(input.value("connections", Json::array()));
    auto folders = FromJson<std::vector<store::ConnectionFolder>>(input.value("folders", Json::array()));
    if (!connections || !folders) return Die(Error("bad input"));
    auto file = store::EncryptBackup(*connections, *folders, input.value("passphrase", std::string()),
                                     input.value("includeSecrets", false));
    if (!file) return Die(file.error());
    // Binary mode keeps the bytes unchanged on platforms that translate line ends. The temporary
    // stream is closed at the end of this statement, before main returns.
    std::ofstream(argv[2], std::ios::binary) << *file;
    return 0;
  }
  if (command == "decrypt" && argc == 3) {
    Json input = ReadStdinJson();
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto result = store::DecryptBackup(bytes.str(), input.value("passphrase", std::string()));
    Json out;
    // A refused decryption is a result here, not a failure of the tool: it is printed as JSON and
    // the exit status is still 0. Callers must look at "ok", and at "backupDecrypt" to tell
    // kErrBackupDecrypt from other errors.
    if (!result) {
      out = {{"ok", false},
             {"error", result.error().Message()},
             {"backupDecrypt", result.error().Is(store::kErrBackupDecrypt)}};
    } else {
      const auto& p = result->payload;
      const auto& e = result->envelope;
      out = {{"ok", true},
             {"payload",
              {{"exportedAt", p.exportedAt},
               {"includesSecrets", p.includesSecrets},
               {"folders", p.folders},
               {"connections", p.connections}}},
             {"envelope",
              {{"version", e.version},
               {"createdAt", e.createdAt},
               {"connectionCount", e.connectionCount},
               {"folderCount", e.folderCount},
               {"includesSecrets", e.includesSecrets}}}};
    }
    std::cout << out.dump() << "\n";
    return 0;
  }
  return Usage();
}
