#pragma once

#include <QSslConfiguration>
#include <QString>

// The host's TLS settings from a PEM certificate file (the server's certificate first, then
// any intermediates) and a PEM private key file. TLS 1.3, or TLS 1.2 with ECDHE and AES-GCM
// or ChaCha20-Poly1305 only; no client certificates.
// False with a one-line reason when a file cannot be read, holds no certificate or no
// unencrypted private key, the key can be read by others, or the key is not the
// certificate's.
bool LoadTlsConfiguration(const QString& certFile, const QString& keyFile,
                          QSslConfiguration& configuration, QString& error);
