#include "mail/pop3_client.h"

namespace pannotar {

quint16 DefaultPop3Port(Pop3Security security) {
  return security == Pop3Security::Tls ? 995 : 110;
}

struct Pop3Client::Impl {
  Pop3Options options;
  MailMessage message;
  QString error = QStringLiteral("Not Connected");
};

Pop3Client::Pop3Client(QObject* parent) : QObject(parent), d_(std::make_unique<Impl>()) {}
Pop3Client::~Pop3Client() = default;

void Pop3Client::SetOptions(const Pop3Options& options) { d_->options = options; }
const Pop3Options& Pop3Client::Options() const { return d_->options; }
bool Pop3Client::Connect() { return false; }
bool Pop3Client::GetMailMessage(int) { return false; }
bool Pop3Client::DeleteMailMessage(int) { return false; }
bool Pop3Client::Disconnect() { return true; }
bool Pop3Client::IsConnected() const { return false; }
bool Pop3Client::IsBusy() const { return false; }
int Pop3Client::MailCount() const { return 0; }
const MailMessage& Pop3Client::Message() const { return d_->message; }
QString Pop3Client::LastError() const { return d_->error; }

}  // namespace pannotar
