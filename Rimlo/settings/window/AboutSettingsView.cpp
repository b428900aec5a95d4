/*
 * Lays out the application's icon, name and version above a row of two buttons, and keeps the
 * changing parts current. showVersion() runs once at construction and again when the beta setting
 * changes, rebuilding the whole line from aboutVersionLine(). The update button's enabled state
 * comes from the updater's observed value, and its click goes to that same updater. The services
 * are held by reference and used by later clicks and redraws, so they must outlive the pane.
 */
#include "Rimlo/settings/window/AboutSettingsView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Rimlo/interface/ImageResources.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/settings/window/GeneralSettingsView.h"
#include "foundation/signals/ObserveOnMain.h"

namespace rimlo {

// With short version 1.4, build 210 and channel Beta the parts are "Version 1.4 (210)" and "
// (Beta)". The channel carries the separating space itself, so the parts can be joined as they
// are.
AboutVersionLine aboutVersionLine(const Bundle& bundle, bool enableBeta) {
  const std::string channel = enableBeta ? bundle.betaChannelName() : bundle.distributionVariant();
  return {QString::fromStdString("Version " + bundle.shortVersion() + " (" + bundle.buildVersion() + ")"),
          QString::fromStdString(" (" + channel + ")")};
}

// The widgets are created without a parent; adding the layouts that hold them to the pane's layout
// makes the pane their owner. The updater is picked once, here.
AboutSettingsView::AboutSettingsView(const SettingsServices& services, QWidget* parent)
    : QWidget(parent),
      services_(services),
      updater_(updaterInEffect(services.updater, services.updaters)),
      enableBeta_(SettingsKeys{}.enableBeta, services.settings),
      icon_(new QLabel),
      name_(new QLabel(QStringLiteral("Rimlo"))),
      version_(new QLabel),
      checkForUpdates_(new QPushButton(tr("Check for updates..."))),
      contactUs_(new QPushButton(tr("Contact Us"))) {
  setMinimumWidth(kMinimumWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(kInset, kInset, kInset, kInset);
  header->setSpacing(kHeaderSpacing);
  icon_->setObjectName("appIcon");
  icon_->setPixmap(QPixmap::fromImage(ImageResources::image(ImageResources::smallAppIcon)));
  header->addWidget(icon_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  // The two lines as one group, centred beside the icon.
  texts->addStretch(1);
  name_->setObjectName("appName");
  QFont titleFont = name_->font();
  // Relative to the default font, so 10 points become 16.
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
  titleFont.setBold(true);
  name_->setFont(titleFont);
  version_->setObjectName("versionLine");
  // Set explicitly, because showVersion() writes a span and the default format would have to
  // guess.
  version_->setTextFormat(Qt::RichText);
  for (QLabel* label : {name_, version_}) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    texts->addWidget(label);
  }
  texts->addStretch(1);
  header->addLayout(texts);
  header->addStretch(1);
  layout->addLayout(header);

  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  layout->addWidget(divider);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(kInset, kInset, kInset, kInset);
  checkForUpdates_->setObjectName("checkForUpdates");
  contactUs_->setObjectName("contactUs");
  buttons->addWidget(checkForUpdates_);
  buttons->addStretch(1);
  buttons->addWidget(contactUs_);
  layout->addLayout(buttons);

  showVersion();
  enableBeta_.onChange(this, [this] { showVersion(); });
  // Replaying the current value sets the button's state at once instead of at the updater's next
  // change.
  canCheck_ = observeOnMain(
      updater_.canCheckForUpdates(), this, [this](bool canCheck) { checkForUpdates_->setEnabled(canCheck); },
      Replay::currentValue);
  connect(checkForUpdates_, &QPushButton::clicked, this, [this] { updater_.checkForUpdates(); });
  connect(contactUs_, &QPushButton::clicked, this, [this] { services_.links.open(services_.links.supportEmailURL()); });
}

AboutSettingsView::~AboutSettingsView() = default;

// Both parts are escaped because the label reads rich text: a "<" in a channel name would
// otherwise start a tag. The colour is written as #rrggbb, which has no alpha, so it relies on
// secondaryWindowTextColor() returning an opaque one.
void AboutSettingsView::showVersion() {
  const AboutVersionLine line = aboutVersionLine(services_.bundle, enableBeta_.value());
  // A space at the start of a span is kept in Qt's rich text, so the two parts meet as one line.
  version_->setText(line.version.toHtmlEscaped() +
                    QStringLiteral("<span style=\"color:%1\">%2</span>")
                        .arg(secondaryWindowTextColor(palette()).name(QColor::HexRgb), line.channel.toHtmlEscaped()));
}

}  // namespace rimlo
