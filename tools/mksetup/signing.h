// Signing a finished setup file with osslsigncode (Authenticode): the
// signature's certificate table goes behind the archive, where the setup
// program's reader does not look.
#pragma once
#include <string>

namespace mksetup
{

// Signs `input` into `output` (which must not be `input`) with the PEM or
// DER certificate (chain) `certificate` and its unencrypted private key
// `key`. False with a message, including what osslsigncode said.
// Why the certificate and key cannot be used (empty when they can, as far
// as can be told before signing): missing or unreadable files, a key behind a
// pass phrase, a PKCS#12 file. Checked before anything is packed.
std::string SigningInputsProblem(const std::string& certificate, const std::string& key);

bool SignSetupFile(const std::string& input, const std::string& output,
                   const std::string& certificate, const std::string& key, std::string* error);

} // namespace mksetup
