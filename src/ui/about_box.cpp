#include "about_box.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "tform1.h"

namespace pannotar {

TAboutBox1::TAboutBox1(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutBox1");
  setWindowTitle("About");
  auto* layout = new QVBoxLayout(this);
  auto* productName = new QLabel(ApplicationTitle(), this);
  productName->setObjectName("ProductName");
  QFont bold = productName->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.4);
  productName->setFont(bold);
  layout->addWidget(productName);
  auto* comments = new QLabel("Message display editor", this);
  comments->setObjectName("Comments");
  layout->addWidget(comments);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("OKButton");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
}

}  // namespace pannotar
