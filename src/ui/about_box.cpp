/*
 * Builds the About dialog: a fixed-size sunken panel holding a painted dot-matrix logo, the
 * application title, the build's home page when it has one, and a read-only list of build facts.
 * LedBoardLogo paints LogoText on a grid of round dots, looking each letter up in Glyphs and
 * lighting the dots whose glyph cell is '1'. The facts and the home page come from build_info, and
 * the licence line is added only when the build has one. The constructor sets the widgets' fixed
 * geometry, then FormCreate fills in the title, and the dialog is centred on a screen.
 */
#include "about_box.h"

#include <array>

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include "build_info.h"
#include "tform1.h"

namespace pannotar {

namespace {

// 5 x 7 dot glyphs of the letters the logo needs, one string per row.
struct Glyph {
  char Letter;
  // Seven rows from the top, each five characters wide, where '1' is a lit dot.
  std::array<const char*, 7> Rows;
};
// A letter missing here draws as dark dots, because FindGlyph then returns null.
constexpr std::array<Glyph, 6> Glyphs{{
    {'P', {"11110", "10001", "10001", "11110", "10000", "10000", "10000"}},
    {'A', {"01110", "10001", "10001", "11111", "10001", "10001", "10001"}},
    {'N', {"10001", "11001", "10101", "10011", "10001", "10001", "10001"}},
    {'O', {"01110", "10001", "10001", "10001", "10001", "10001", "01110"}},
    {'T', {"11111", "00100", "00100", "00100", "00100", "00100", "00100"}},
    {'R', {"11110", "10001", "10001", "11110", "10100", "10010", "10001"}},
}};
constexpr char LogoText[] = "PANNOTAR";

// Linear search over the six glyphs; null when the letter is absent.
const Glyph* FindGlyph(char letter) {
  for (const Glyph& g : Glyphs) {
    if (g.Letter == letter) return &g;
  }
  return nullptr;
}

}  // namespace

QString ProjectHomepage() {
  return QString::fromUtf8(build_info::Homepage);
}

QString ProjectLicence() {
  return QString::fromUtf8(build_info::Licence);
}

QStringList AboutFacts() {
  QStringList facts{QStringLiteral("Version %1").arg(QString::fromLatin1(build_info::Version)),
                    QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion()))};
  if (!ProjectLicence().isEmpty()) facts << QStringLiteral("Licence: %1").arg(ProjectLicence());
  return facts;
}

QPixmap LedBoardLogo(QSize size) {
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1c, 0x1c, 0x1c));
  p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 4, 4);

  // sizeof counts the terminating null, so letters is 8 for "PANNOTAR".
  const int letters = int(sizeof(LogoText)) - 1;
  // Each letter takes 5 glyph columns plus one spacer: 8 * 6 + 1 = 49 columns.
  const int columns = letters * 6 + 1;  // one dark column before every letter and after the last
  const int rows = 9;                   // one dark row above and below the glyphs
  // Square cells that fit both ways: at 190 x 36, 190 / 49 ≈ 3.88 and 36 / 9 = 4, so the pitch is
  // about 3.88 and the grid is centred vertically.
  const qreal pitch = qMin(qreal(size.width()) / columns, qreal(size.height()) / rows);
  // Centres the grid in the pixmap and shifts by half a pitch, so that each position is a dot's
  // centre.
  const QPointF origin((size.width() - pitch * columns) / 2 + pitch / 2,
                       (size.height() - pitch * rows) / 2 + pitch / 2);
  // A diameter of 0.76 pitch leaves a dark gap between neighbouring dots.
  const qreal radius = pitch * 0.38;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      bool on = false;
      const int letter = (column - 1) / 6, x = (column - 1) % 6, y = row - 1;
      // The column >= 1 test is needed because, for column 0, (0 - 1) / 6 truncates to letter 0
      // while x is -1; x == 5 is the spacer after each letter, and y of -1 or 7 is a border row.
      if (column >= 1 && letter < letters && x < 5 && y >= 0 && y < 7) {
        const Glyph* g = FindGlyph(LogoText[letter]);
        on = g && g->Rows[size_t(y)][x] == '1';
      }
      p.setBrush(on ? QColor(0xff, 0xb0, 0x20) : QColor(0x4a, 0x32, 0x10));
      p.drawEllipse(origin + QPointF(column * pitch, row * pitch), radius, radius);
    }
  }
  return pixmap;
}

TAboutBox1::TAboutBox1(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("AboutBox1");
  setWindowTitle(QStringLiteral("About"));
  setFixedSize(298, 213);

  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFrameShape(QFrame::Panel);
  Panel1->setFrameShadow(QFrame::Sunken);
  Panel1->setGeometry(8, 8, 281, 161);
  auto* inner = new QFrame(Panel1);
  inner->setFrameShape(QFrame::Panel);
  inner->setFrameShadow(QFrame::Raised);
  inner->setGeometry(2, 2, 277, 157);

  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setObjectName("ProgramIcon");
  ProgramIcon->setGeometry(8, 8, 190, 36);
  ProgramIcon->setScaledContents(true);
  // Drawn at the label's own size, so the scaled contents are not stretched.
  ProgramIcon->setPixmap(LedBoardLogo(QSize(190, 36)));

  ProductName = new QLabel(Panel1);
  ProductName->setObjectName("ProductName");
  ProductName->setGeometry(8, 50, 265, 22);
  QFont bold = ProductName->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  ProductName->setFont(bold);

  // Only what is true of this build: the home page when the build was given one, nothing invented.
  Comments = new QLabel(ProjectHomepage(), Panel1);
  Comments->setObjectName("Comments");
  Comments->setGeometry(8, 74, 265, 18);
  Comments->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Without a home page, the line stays hidden rather than showing empty.
  Comments->setVisible(!ProjectHomepage().isEmpty());

  Memo1 = new QPlainTextEdit(Panel1);
  Memo1->setObjectName("Memo1");
  Memo1->setGeometry(8, 94, 265, 58);
  Memo1->setReadOnly(true);
  Memo1->setFrameShape(QFrame::NoFrame);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With the viewport unfilled and a transparent base colour, the facts appear directly on the
  // panel.
  Memo1->viewport()->setAutoFillBackground(false);
  QPalette palette = Memo1->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  Memo1->setPalette(palette);
  Memo1->setPlainText(AboutFacts().join('\n'));

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName("OKButton");
  OKButton->setGeometry(111, 178, 75, 27);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  FormCreate();
  // Centred on the screen rather than over the window that opened it.
  if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
    // Moves the dialog's centre to the centre of the screen's available area, which excludes task
    // bars.
    move(screen->availableGeometry().center() - rect().center());
  }
}

void TAboutBox1::FormCreate() {
  // The title comes from ApplicationTitle, so the dialog shows the same name as the program's
  // other windows.
  ProductName->setText(ApplicationTitle());
}

}  // namespace pannotar
