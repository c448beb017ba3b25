// The directory tree list (class "PICSHierList"): the names of the current directory of the
// DOS-style file services, directories first, so that the user can choose one to enter. Each item
// keeps the exact DOS name (what dos::chdir accepts); only what is shown replaces control
// characters, so a name with a newline still takes one line.
#include "platform/hierlist.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPointer>
#include <QStyle>
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/control.h"
#include "platform/dosfs.h"

namespace {

constexpr int kNameRole = Qt::UserRole;  // the item's DOS name, as bytes
constexpr WPARAM kDirsOnlyBit = 0x8000;

// Case-insensitive (ASCII) order, then bytewise, so names differing only in case keep a fixed
// order.
bool NameLess(const std::string& a, const std::string& b) {
  return platform::CompareText(a, b) < 0;
}

QString Shown(const std::string& name) {
  const std::string s = dos::PrintableName(name);
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

class ListWidget : public QListWidget {
 public:
  ListWidget(HWND self, QWidget* parent) : QListWidget(parent), self_(self) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);  // cheap with large directories
    setIconSize(QSize(16, 16));
    connect(this, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem*) { platform::NotifyParent(self_, HLN_DBLCLK); });
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
      event->accept();  // taken here, not by the view's default button
      platform::NotifyParent(self_, HLN_DBLCLK);
      return;
    }
    QListWidget::keyPressEvent(event);
  }

 private:
  HWND self_;
};

class HierList : public platform::Control {
 public:
  HierList(HWND self, QWidget* parent) : list_(new ListWidget(self, parent)) {}
  ~HierList() override { delete list_.data(); }
  HierList(const HierList&) = delete;
  HierList& operator=(const HierList&) = delete;

  QWidget* widget() override { return list_; }

  LRESULT message(UINT msg, WPARAM wParam, LPARAM lParam) override {
    switch (msg) {
      case HL_DELETEALL:
        list_->clear();
        return 0;
      case HL_FILLDIR:
        return fill(wParam, reinterpret_cast<const char*>(lParam));
      case HL_GETSELINDEX: {
        const int index = selectedIndex();
        if (auto* hs = reinterpret_cast<HIERSEARCH*>(lParam)) hs->Index = index;
        return index;
      }
      case HL_GETTEXT:
        return text(reinterpret_cast<const HIERSEARCH*>(lParam));
      case HL_GETCOUNT:
        return list_->count();
      case HL_SETSEL: {
        const int index = static_cast<int>(static_cast<std::int16_t>(wParam & 0xFFFF));
        if (index < 0 || index >= list_->count()) return -1;
        list_->setCurrentRow(index);
        return 0;
      }
      default:
        return platform::ReportUnknown("PICSHierList", "message", msg);
    }
  }

 private:
  int selectedIndex() const {
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    return selected.isEmpty() ? -1 : list_->row(selected.first());
  }

  // Adds the entries of the current directory that match `pattern`: directories ("." left out,
  // ".." first), then, unless the mask asks for directories only, the other entries; each group
  // in case-insensitive order. Returns the number of items in the list.
  LRESULT fill(WPARAM mask, const char* pattern) {
    const bool wantDirs = (mask & dos::FA_DIREC) != 0;
    const bool wantFiles = (mask & kDirsOnlyBit) == 0;
    std::vector<std::string> dirs, files;
    dos::ffblk blk;
    for (int rc = dos::findfirst(pattern && *pattern ? pattern : "*.*", &blk, dos::FA_DIREC);
         rc == 0; rc = dos::findnext(&blk)) {
      if (blk.ff_attrib & dos::FA_DIREC) {
        if (wantDirs && blk.ff_name != ".") dirs.push_back(blk.ff_name);
      } else if (wantFiles) {
        files.push_back(blk.ff_name);
      }
    }
    auto dirLess = [](const std::string& a, const std::string& b) {
      if (a == ".." || b == "..") return a == ".." && b != "..";
      return NameLess(a, b);
    };
    std::sort(dirs.begin(), dirs.end(), dirLess);
    std::sort(files.begin(), files.end(), NameLess);

    QStyle* style = list_->style();
    const QIcon dirIcon = style->standardIcon(QStyle::SP_DirIcon);
    const QIcon fileIcon = style->standardIcon(QStyle::SP_FileIcon);
    auto add = [&](const std::string& name, const QIcon& icon) {
      auto* item = new QListWidgetItem(icon, Shown(name));
      item->setData(kNameRole, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
      list_->addItem(item);
    };
    for (const std::string& d : dirs) add(d, dirIcon);
    for (const std::string& f : files) add(f, fileIcon);
    return list_->count();
  }

  LRESULT text(const HIERSEARCH* hs) const {
    if (!hs || !hs->lpszText || hs->Index < 0 || hs->Index >= list_->count()) return -1;
    const QByteArray name = list_->item(hs->Index)->data(kNameRole).toByteArray();
    hs->lpszText->assign(name.constData(), static_cast<std::size_t>(name.size()));
    return 0;
  }

  QPointer<ListWidget> list_;  // parented to the view's field area; deleted with the control
};

}  // namespace

namespace platform {

void RegisterHierList() {
  RegisterControlClass("PICSHierList", [](HWND self, QWidget* parent, const FieldTemplate&) {
    return std::make_unique<HierList>(self, parent);
  });
}

}  // namespace platform
