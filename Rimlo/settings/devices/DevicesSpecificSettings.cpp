#include "Rimlo/settings/devices/DevicesSpecificSettings.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include "Rimlo/interface/ImageResources.h"
#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/settings/devices/DeviceRowRules.h"
#include "Rimlo/shell/DesktopServices.h"
#include "VidlaneRimlo/liveview/StatusSymbols.h"
#include "foundation/signals/ObserveOnMain.h"

namespace rimlo {
namespace {

constexpr int kTableHeight = 240;
constexpr int kBarHeight = 24;
constexpr int kOnConnectWidth = 160;
constexpr int kPickerWidth = 120;
constexpr int kIconBox = 20;
constexpr int kInset = 4;
constexpr int kBarButton = 24;

// Our symbol files are drawn in white for the live views; here they take the text colour.
QPixmap tinted(const QPixmap& pixmap, const QColor& color) {
  if (pixmap.isNull()) return pixmap;
  QPixmap result(pixmap.size());
  result.setDevicePixelRatio(pixmap.devicePixelRatio());
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.drawPixmap(0, 0, pixmap);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(result.rect(), color);
  return result;
}

QPixmap rowIcon(const QString& symbol, int pixels, const QColor& color) {
  if (symbol.isEmpty()) {
    return QPixmap::fromImage(
        ImageResources::image(ImageResources::customRectanglePortraitBadgeQuestionmark, QSize(pixels, pixels), color));
  }
  return tinted(StatusSymbols::icon(symbol.toStdString(), pixels), color);
}

// The device cell: icon in a box 20 wide, then the name over the status line, 2 apart, each on one
// line and elided.
class DeviceCellDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = {};
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : nullptr;
    if (style != nullptr) style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const QPalette& palette = option.palette;
    const QColor text = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = text;
    secondary.setAlphaF(selected ? 0.8F : 0.55F);

    const QRect cell = option.rect;
    QFont nameFont = option.font;
    const int iconPixels = QFontInfo(nameFont).pixelSize() + 6;
    const QRect iconBox(cell.left() + kInset, cell.top(), kIconBox, cell.height());
    const QPixmap icon = rowIcon(index.data(DevicesTableModel::symbolRole).toString(), iconPixels, text);
    if (!icon.isNull()) {
      const QSize size = icon.deviceIndependentSize().toSize();
      painter->drawPixmap(iconBox.left() + (iconBox.width() - size.width()) / 2,
                          iconBox.top() + (iconBox.height() - size.height()) / 2, icon);
    }

    QFont captionFont = nameFont;
    captionFont.setPointSizeF(std::max(1.0, nameFont.pointSizeF() - 2));
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics captionMetrics(captionFont);
    const int textLeft = iconBox.right() + 1 + 6 + kInset;
    const int textWidth = std::max(0, cell.right() - textLeft - kInset);
    const int block = nameMetrics.height() + 2 + captionMetrics.height();
    const int top = cell.top() + (cell.height() - block) / 2;
    painter->save();
    painter->setFont(nameFont);
    painter->setPen(text);
    painter->drawText(QRect(textLeft, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
    painter->setFont(captionFont);
    painter->setPen(secondary);
    painter->drawText(
        QRect(textLeft, top + nameMetrics.height() + 2, textWidth, captionMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        captionMetrics.elidedText(index.data(DevicesTableModel::statusRole).toString(), Qt::ElideRight, textWidth));
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    QFont captionFont = option.font;
    captionFont.setPointSizeF(std::max(1.0, option.font.pointSizeF() - 2));
    return {200, QFontMetrics(option.font).height() + 2 + QFontMetrics(captionFont).height() + 10};
  }
};

// The on-connect picker: a small pop-up 120 wide, centred in its column, open as a persistent editor.
class PickerDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* picker = new QComboBox(parent);
    picker->setObjectName(QStringLiteral("onConnectPicker"));
    picker->addItems(DevicesTableModel::choiceTitles());
    picker->setFixedWidth(kPickerWidth);
    picker->setAttribute(Qt::WA_MacSmallSize);
    QFont font = picker->font();
    font.setPointSizeF(std::max(1.0, font.pointSizeF() - 1));
    picker->setFont(font);
    connect(picker, &QComboBox::activated, this,
            [this, picker] { emit const_cast<PickerDelegate*>(this)->commitData(picker); });
    return picker;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    auto* picker = static_cast<QComboBox*>(editor);
    const int choice = index.data(Qt::EditRole).toInt();
    if (picker->currentIndex() != choice) picker->setCurrentIndex(choice);
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    model->setData(index, static_cast<QComboBox*>(editor)->currentIndex(), Qt::EditRole);
  }
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
    const QSize size(kPickerWidth, editor->sizeHint().height());
    editor->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, option.rect));
  }
  void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
};

}  // namespace

void DevicesTreeView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
    emit forgetSelectionRequested();
    event->accept();
    return;
  }
  QTreeView::keyPressEvent(event);
}

DevicesSpecificSettings::DevicesSpecificSettings(std::shared_ptr<RecordDiscoverySource<ExternalDeviceRef>> devices,
                                                 UserDefaults& settings, DesktopServices& desktop, QWidget* parent)
    : QWidget(parent),
      devices_(std::move(devices)),
      settings_(settings),
      desktop_(desktop),
      model_(new DevicesTableModel(settings, this)),
      table_(new DevicesTreeView),
      plus_(new QToolButton),
      minus_(new QToolButton) {
  auto* frame = new QFrame;
  frame->setObjectName(QStringLiteral("devicesTableFrame"));
  frame->setFixedHeight(kTableHeight);
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(1, 1, 1, 1);
  frameLayout->setSpacing(0);

  table_->setObjectName(QStringLiteral("devicesTable"));
  table_->setModel(model_);
  table_->setRootIsDecorated(false);
  table_->setItemsExpandable(false);
  table_->setUniformRowHeights(true);
  table_->setAllColumnsShowFocus(true);
  table_->setFrameShape(QFrame::NoFrame);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  table_->setItemDelegateForColumn(DevicesTableModel::deviceColumn, new DeviceCellDelegate(table_));
  table_->setItemDelegateForColumn(DevicesTableModel::onConnectColumn, new PickerDelegate(table_));
  table_->header()->setStretchLastSection(false);
  table_->header()->setSectionResizeMode(DevicesTableModel::deviceColumn, QHeaderView::Stretch);
  table_->header()->setSectionResizeMode(DevicesTableModel::onConnectColumn, QHeaderView::Fixed);
  table_->header()->resizeSection(DevicesTableModel::onConnectColumn, kOnConnectWidth);
  table_->header()->setSectionsMovable(false);
  frameLayout->addWidget(table_, 1);

  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("devicesBar"));
  bar->setAutoFillBackground(true);
  bar->setBackgroundRole(QPalette::Base);
  auto* barColumn = new QVBoxLayout(bar);
  barColumn->setContentsMargins(0, 0, 0, 0);
  barColumn->setSpacing(0);
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setFixedHeight(1);
  barColumn->addWidget(divider);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(0);
  plus_->setObjectName(QStringLiteral("connectDeviceButton"));
  plus_->setToolTip(QStringLiteral("Connect Device..."));
  minus_->setObjectName(QStringLiteral("forgetDeviceButton"));
  minus_->setToolTip(QStringLiteral("Forget Device..."));
  for (QToolButton* button : {plus_, minus_}) {
    button->setAutoRaise(true);
    button->setFixedSize(kBarButton, kBarButton);
    button->setIconSize(QSize(14, 14));
  }
  auto* separator = new QFrame;
  separator->setFrameShape(QFrame::VLine);
  separator->setFrameShadow(QFrame::Plain);
  separator->setFixedSize(1, 16);
  buttons->addWidget(plus_);
  buttons->addWidget(separator);
  buttons->addWidget(minus_);
  buttons->addStretch(1);
  barColumn->addLayout(buttons);
  bar->setFixedHeight(kBarHeight + 1);
  frameLayout->addWidget(bar);

  auto* note = new QLabel(QStringLiteral("Change what happens when connecting a specific device."));
  note->setObjectName(QStringLiteral("devicesNote"));
  note->setForegroundRole(QPalette::PlaceholderText);
  note->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(frame);
  layout->addWidget(note);

  // The border, in the palette's mid colour, just inside the table's outer edge.
  frame->setFrameShape(QFrame::Box);
  frame->setFrameShadow(QFrame::Plain);
  frame->setLineWidth(1);
  frame->setForegroundRole(QPalette::Mid);
  drawBarIcons();

  connect(plus_, &QToolButton::clicked, this, &DevicesSpecificSettings::connectDeviceRequested);
  connect(minus_, &QToolButton::clicked, this, &DevicesSpecificSettings::requestForgetSelection);
  connect(table_, &DevicesTreeView::forgetSelectionRequested, this, &DevicesSpecificSettings::requestForgetSelection);
  connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
    const QModelIndex index = table_->indexAt(position);
    if (!index.isValid()) return;
    QMenu* menu = makeContextMenu(index.row()).release();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(table_->viewport()->mapToGlobal(position));
  });
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &DevicesSpecificSettings::updateMinus);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, &DevicesSpecificSettings::updateMinus);
  connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
    for (int row = first; row <= last; ++row) {
      table_->openPersistentEditor(model_->index(row, DevicesTableModel::onConnectColumn));
    }
    updateMinus();
  });

  currentSubscription_ = observeOnMain(
      devices_->currentPublisher(), this, [this](const std::vector<ExternalDeviceRef>& list) { model_->apply(list); },
      Replay::currentValue);
  updateMinus();
}

void DevicesSpecificSettings::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) drawBarIcons();
  QWidget::changeEvent(event);
}

void DevicesSpecificSettings::drawBarIcons() {
  const QColor color = palette().color(QPalette::ButtonText);
  plus_->setIcon(QIcon(tinted(StatusSymbols::icon("plus", 28), color)));
  minus_->setIcon(QIcon(tinted(StatusSymbols::icon("minus", 28), color)));
}

std::vector<std::string> DevicesSpecificSettings::selection() const {
  std::vector<std::string> ids;
  for (int row = 0; row < model_->rowCount(); ++row) {
    if (table_->selectionModel()->isRowSelected(row, {})) ids.push_back(model_->device(row)->id());
  }
  return ids;
}

void DevicesSpecificSettings::updateMinus() {
  minus_->setEnabled(!selection().empty());
}

std::unique_ptr<QMenu> DevicesSpecificSettings::makeContextMenu(int row) {
  auto menu = std::make_unique<QMenu>(table_);
  const ExternalDeviceRef device = model_->device(row);
  if (!device) return menu;
  const auto ids = selection();
  const bool clickedIsSelected = table_->selectionModel()->isRowSelected(row, {});
  const bool several = clickedIsSelected && ids.size() >= 2;
  QAction* action = menu->addAction(forgetMenuText(device, clickedIsSelected, ids.size()));
  // The confirmation is modal: it waits until the menu has closed, and a row removed meanwhile is
  // found (or not) afresh.
  connect(action, &QAction::triggered, this, [this, several, weak = std::weak_ptr<ExternalDevice>(device)] {
    QMetaObject::invokeMethod(
        this,
        [this, several, weak] {
          if (several) {
            requestForgetSelection();
          } else if (auto device = weak.lock()) {
            requestForget(device);
          }
        },
        Qt::QueuedConnection);
  });
  return menu;
}

void DevicesSpecificSettings::requestForget(const ExternalDeviceRef& device) {
  forgetConfirmForExternalDevice_ = device;
  showForgetConfirm_ = true;
  Alert alert = singleForgetAlert(forgetConfirmForExternalDevice_);
  alert.parent = window();
  const std::size_t answer = desktop_.runAlert(alert);
  showForgetConfirm_ = false;
  if (answer == 0) forgetConfirmedDevice();
}

void DevicesSpecificSettings::requestForgetSelection() {
  const auto ids = selection();
  if (ids.empty()) return;
  if (ids.size() == 1) {
    const int row = model_->rowOf(ids.front());
    if (row >= 0) requestForget(model_->device(row));
    return;
  }
  showMultiForgetConfirm_ = true;
  Alert alert = multiForgetAlert(ids.size());
  alert.parent = window();
  const std::size_t answer = desktop_.runAlert(alert);
  showMultiForgetConfirm_ = false;
  if (answer == 0) forgetSelectedDevices();
}

void DevicesSpecificSettings::forgetConfirmedDevice() {
  if (!forgetConfirmForExternalDevice_) return;
  forget(forgetConfirmForExternalDevice_);
}

void DevicesSpecificSettings::forgetSelectedDevices() {
  std::vector<ExternalDeviceRef> chosen;
  for (const auto& id : selection()) {
    if (const int row = model_->rowOf(id); row >= 0) chosen.push_back(model_->device(row));
  }
  for (const auto& device : chosen) forget(device);
}

void DevicesSpecificSettings::forget(const ExternalDeviceRef& device) {
  device->forget();
  const SettingsKeys keys;
  auto map = keys.deviceSpecificSettings.read(settings_);
  map.erase(device->id());
  keys.deviceSpecificSettings.write(settings_, map);
}

}  // namespace rimlo
