#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>

namespace pannotar {

inline constexpr char TokenFileName[] = "api-tokens";

// What a token's holder may do: a viewer reads, an operator also sends.
enum class TokenRole { Viewer, Operator };
QString TokenRoleText(TokenRole role);
std::optional<TokenRole> ParseTokenRole(const QString& text);

// Why a token operation failed, in a sentence; nothing when it worked.
using TokenError = std::optional<QString>;

// A name is 1-64 letters, digits, '.', '_' or '-': it appears in log lines and in the history's
// actor ("api:NAME"), where blanks and control characters would confuse the reader.
inline constexpr int MaxTokenNameLength = 64;
TokenError CheckTokenName(const QString& name);

// The largest token file read: a thousand tokens take about 120 KB.
inline constexpr qint64 MaxTokenFileSize = 1024 * 1024;
inline constexpr int MaxTokens = 1000;

struct TokenIdentity {
  QString Name;
  TokenRole Role = TokenRole::Viewer;
  bool operator==(const TokenIdentity&) const = default;
};

struct TokenInfo {
  QString Name;
  TokenRole Role = TokenRole::Viewer;
  QDateTime Created;  // UTC, whole seconds
};

struct TokenList {
  QList<TokenInfo> Tokens;  // in the order they were added
  TokenError Error;
  bool Ok() const { return !Error.has_value(); }
};

struct NewToken {
  QString Token;  // shown to the operator once; the store keeps only its hash
  TokenError Error;
  bool Ok() const { return !Error.has_value(); }
};

// One line of the token file: what is known of a token, and its SHA-256 hash (32 bytes).
struct TokenRecord {
  TokenInfo Info;
  QByteArray Hash;
};

// The token file's bytes, parsed: its records, or the number (from 1) of the first line that is
// no record, or of the record beyond MaxTokens. Pure, so that it can be fuzzed.
struct TokenFileContents {
  QList<TokenRecord> Tokens;
  int BadLine = 0;  // 0: every line was read
};
TokenFileContents ParseTokenFile(const QByteArray& bytes);

// The API tokens of one configuration folder, in the file api-tokens beside ddata.ini. The file
// holds each token's name, role, creation time and SHA-256 hash, never the token: whoever reads the
// file (a backup, a support request) cannot call the API with it. It is readable and writable by
// its owner alone whatever the umask, and replaced whole on every change (a temporary file, flushed
// and renamed over it), under a lock beside it so that two programs adding tokens lose neither.
// A file that is too large or not in this format gives an error and is never written over.
class TokenStore {
 public:
  explicit TokenStore(const QString& folder);
  QString Path() const { return path_; }

  // A new token of 256 random bits from the system's CSPRNG, in URL-safe base64 without padding.
  NewToken Add(const QString& name, TokenRole role);
  TokenList List() const;
  TokenError Remove(const QString& name);
  // Whose token this is; nothing for an unknown token or an unreadable file. Every stored hash is
  // compared in constant time, so the answer's timing tells nothing about how close a guess was.
  std::optional<TokenIdentity> Verify(const QString& token) const;

 private:
  QString path_;
};

}  // namespace pannotar
