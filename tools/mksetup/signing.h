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
bool SignSetupFile(const std::string& input, const std::string& output,
                   const std::string& certificate, const std::string& key, std::string* error);

} // namespace mksetup
