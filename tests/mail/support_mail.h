#pragma once

#include <functional>
#include <utility>

#include <QDir>
#include <QDirIterator>
#include <QStringList>

#include "mail/pop3_client.h"
#include "support/await_result.h"

namespace pannotar::mailtest {

// Every file below `root` (hidden ones and links included), relative to it, sorted: what a test
// compares to show that nothing was written where it must not be.
inline QStringList FilesBelow(const QString& root) {
  QStringList files;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(root).relativeFilePath(it.next());
  files.sort();
  return files;
}

// One step of the client, run to its end from a test; its success.
inline bool AwaitStep(const std::function<void(pannotar::Pop3Client::Done)>& start) {
  return AwaitResult<bool>(
      [&start](std::function<void(const bool&)> done) { start(std::move(done)); });
}
inline bool AwaitConnect(pannotar::Pop3Client& client) {
  return AwaitStep([&client](pannotar::Pop3Client::Done done) { client.Connect(std::move(done)); });
}
inline bool AwaitFetch(pannotar::Pop3Client& client, int n) {
  return AwaitStep(
      [&client, n](pannotar::Pop3Client::Done done) { client.GetMailMessage(n, std::move(done)); });
}
inline bool AwaitDelete(pannotar::Pop3Client& client, int n) {
  return AwaitStep([&client, n](pannotar::Pop3Client::Done done) {
    client.DeleteMailMessage(n, std::move(done));
  });
}
inline bool AwaitDisconnect(pannotar::Pop3Client& client) {
  return AwaitStep(
      [&client](pannotar::Pop3Client::Done done) { client.Disconnect(std::move(done)); });
}

}  // namespace pannotar::mailtest
