// The view runtime: dialog templates become Qt windows whose fields are widgets by id. Geometry is
// kept in device-independent pixels; templates are in dialog units of the view's font. What a
// field shows, the variables bound to it and its place and colours are in viewfields.cpp.
#include "platform/view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "platform/controls.h"
#include "platform/window_impl.h"

namespace platform::impl {

namespace {

// Every string of a registered template, menu or icon name, kept for the whole run.
std::set<std::string>& Pool() {
  static std::set<std::string> pool;
  return pool;
}
const char* Intern(const char* s) {
  if (!s) return nullptr;
  return Pool().insert(s).first->c_str();
}

bool HasAttribute(const char* attributes, const char* what) {
  return LowerAscii(attributes).find(LowerAscii(what)) != std::string::npos;
}

// Registered resources.
std::map<int, ViewTemplate>& Templates() {
  static std::map<int, ViewTemplate> t;
  return t;
}
std::map<std::string, std::vector<MenuItem>>& Menus() {
  static std::map<std::string, std::vector<MenuItem>> m;
  return m;
}
std::map<std::string, QImage>& Icons() {
  static auto* i = new std::map<std::string, QImage>;  // never destroyed: Qt may be gone at exit
  return *i;
}

// Live views by view handle, and every live window handle with the view (and field) it names.
struct WinRef {
  HVIEW view = 0;
  Field* field = nullptr;
};
std::unordered_map<HVIEW, std::shared_ptr<View>>& Views() {
  // Never destroyed: views left at exit hold widgets and controls that must not be torn down
  // after Qt's own statics.
  static auto* v = new std::unordered_map<HVIEW, std::shared_ptr<View>>;
  return *v;
}
std::unordered_map<HWND, WinRef>& Windows() {
  static std::unordered_map<HWND, WinRef> w;
  return w;
}

const char* kHandleProperty = "bexlorHwnd";

// The faces the templates name, mapped to fonts this system has: "Arial" to its
// metric-compatible Liberation Sans, the old system's own sans faces to a sans font too.
QFont MakeFont(const char* face, int pointSize) {
  QString name = ToQ(face ? face : "Arial");
  const QString lower = name.toLower();
  if (lower == "arial" || lower == "helv" || lower == "helvetica" || lower == "ms sans serif" ||
      lower == "system" || lower.isEmpty()) {
    name = QStringLiteral("Liberation Sans");
  }
  QFont font(name);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(pointSize > 0 ? pointSize : 8);
  return font;
}

int MulDiv(int a, int b, int c) {
  return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}
// The old system's horizontal dialog base unit: the font's average character width as its
// fonts defined it, the widths of the lower-case letters and the space weighted by how often
// they occur in text. Modern fonts average over every glyph they have, which comes out a third
// wider and would push each template past the layout constants fitted to the old measure.
int DialogBaseWidth(const QFontMetrics& metrics) {
  static const int kWeights[27] = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3, 6,  35, 20, 56,
                                   56, 17, 4,  49, 56,  71, 31, 10, 18, 3, 18, 2,  166};
  long weighted = 0;
  for (int i = 0; i < 26; ++i) weighted += kWeights[i] * metrics.horizontalAdvance(QChar('a' + i));
  weighted += kWeights[26] * metrics.horizontalAdvance(QChar(' '));
  return static_cast<int>((weighted + 500) / 1000);
}

int DuX(const View& v, int du) {
  return MulDiv(du, v.charWidth, 4);
}
int DuY(const View& v, int du) {
  return MulDiv(du, v.charHeight, 8);
}

// Holds what a destroyed view leaves behind until Qt is back in its event loop: a signal of one
// of its widgets may still be on the stack when the window is destroyed.
class Graveyard : public QObject {
 public:
  std::vector<std::unique_ptr<Control>> controls;
  QPointer<QWidget> window;
  ~Graveyard() override {
    controls.clear();
    delete window.data();
  }
};

}  // namespace

// The area below the menu bar where the fields live; it shows the view's image and reports
// paints and clicks of the view's own background.
class FieldArea : public QWidget {
 public:
  FieldArea(HWND owner, QWidget* parent) : QWidget(parent), owner_(owner) {
    setProperty(kHandleProperty, owner);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    auto v = ViewOfHandle(owner_);
    if (!v || v->destroyed) return;
    if (v->needsPaint) {
      v->needsPaint = false;
      v->inPaintEvent = true;
      CallProc(v, WM_PAINT, 0, 0);
      v->inPaintEvent = false;
      if (v->destroyed) return;
    }
    QPainter p(this);
    p.fillRect(rect(), v->background);
    p.drawImage(0, 0, v->image);
    if (v->outline.size() > 1) {
      // Light under dark dashes, so the outline reads on every colour of the drawing.
      const QPolygon outline(QList<QPoint>(v->outline.begin(), v->outline.end()));
      p.save();
      p.setRenderHint(QPainter::Antialiasing, true);
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(Qt::white, 3));
      p.drawPolygon(outline);
      p.setPen(QPen(Qt::black, 1.5, Qt::DashLine));
      p.drawPolygon(outline);
      p.restore();
    }
    if (HasAttribute(v->tmpl.attributes, "@3D3") || HasAttribute(v->tmpl.attributes, "@LIGHT")) {
      // The light 3-D look: a raised edge, white above and left, grey below and right.
      p.setPen(QColor(255, 255, 255));
      p.drawLine(0, 0, width() - 1, 0);
      p.drawLine(0, 0, 0, height() - 1);
      p.setPen(QColor(160, 160, 160));
      p.drawLine(0, height() - 1, width() - 1, height() - 1);
      p.drawLine(width() - 1, 0, width() - 1, height() - 1);
    } else if (v->tmpl.style & VS_BORDER) {
      p.setPen(QColor(128, 128, 128));
      p.drawRect(0, 0, width() - 1, height() - 1);
    }
  }

  // A view that takes the keyboard hears its keys as WM_KEYDOWN; what the procedure leaves
  // goes on to the window (Enter, Esc).
  void keyPressEvent(QKeyEvent* e) override {
    auto v = ViewOfHandle(owner_);
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    WPARAM vk = 0;
    switch (e->key()) {
      case Qt::Key_Space:
        vk = VK_SPACE;
        break;
      case Qt::Key_Left:
        vk = VK_LEFT;
        break;
      case Qt::Key_Right:
        vk = VK_RIGHT;
        break;
      case Qt::Key_Up:
        vk = VK_UP;
        break;
      case Qt::Key_Down:
        vk = VK_DOWN;
        break;
      default:
        break;
    }
    if (v && (v->tmpl.style & VS_KEYBOARD) && vk && mods == Qt::NoModifier &&
        CallProc(v, WM_KEYDOWN, vk, 0) != 0) {
      return e->accept();
    }
    e->ignore();
  }

  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    auto v = ViewOfHandle(owner_);
    if (!v) return;
    const QPoint p = e->position().toPoint();
    CallProc(v, WM_LBUTTONDOWN, 1, MAKELPARAM(std::max(0, p.x()), std::max(0, p.y())));
  }

 private:
  HWND owner_;
};

// The window of a view: a top-level window, or a bar inside its host window.
class ViewWindow : public QWidget {
 public:
  ViewWindow(HWND hwnd, QWidget* parent, Qt::WindowFlags flags)
      : QWidget(parent, flags), hwnd_(hwnd) {
    setProperty(kHandleProperty, hwnd);
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (auto v = ViewOfHandle(hwnd_)) {
      Relayout(v);
      ApplyPendingGeometry(v);
    }
  }

  void moveEvent(QMoveEvent* e) override {
    QWidget::moveEvent(e);
    if (auto v = ViewOfHandle(hwnd_)) ApplyPendingGeometry(v);
  }

  // The title bar's close button asks the procedure, which decides (DEFVIEWPROC closes).
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    if (InServingWait()) return CloseAfterServingWait(hwnd_);
    if (auto v = ViewOfHandle(hwnd_)) CallProc(v, WM_CLOSE, 0, 0);
  }

  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange) {
      if (auto v = ViewOfHandle(hwnd_)) NotifySize(v);
    }
  }

  // Dialog keys: Enter presses the focused push button or else the default button; Esc is
  // command 2. A bar passes them on to its host.
  void keyPressEvent(QKeyEvent* e) override {
    auto v = ViewOfHandle(hwnd_);
    if (!v || v->isBar) return e->ignore();
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
      if (auto* b = qobject_cast<QPushButton*>(focusWidget()); b && b->isEnabled()) {
        b->click();
        return;
      }
      for (auto& f : v->fields) {
        if (f->tmpl.kind == FieldKind::DefPushButton && f->widget && f->widget->isEnabled() &&
            !f->widget->isHidden()) {
          static_cast<QPushButton*>(f->widget.data())->click();
          return;
        }
      }
      return e->ignore();
    }
    if (e->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
      HWND cancel = GetDlgItem(hwnd_, IDCANCEL);
      SendMessage(hwnd_, WM_COMMAND, IDCANCEL, MAKELPARAM(cancel, BN_CLICKED));
      return;
    }
    QWidget::keyPressEvent(e);
  }

 private:
  HWND hwnd_;
};

// What assistive technology sees of a view's top-level window: a frame (window) of its own, or a
// dialog when another window owns it; the stock answer for a plain widget is a client area.
QAccessibleInterface* ViewWindowAccessible(const QString&, QObject* object) {
  auto* w = dynamic_cast<ViewWindow*>(object);
  if (!w || !w->isWindow()) return nullptr;
  auto v = ViewOfHandle(HandleOfWidget(w));
  const bool owned = v && v->parent != 0;
  return new QAccessibleWidget(w, owned ? QAccessible::Dialog : QAccessible::Window);
}

// ---- handles and lookups ----

HWND AllocHandle() {
  static std::uint32_t next = 0x100;
  ++next;
  if ((next & 0xFFFF) == 0) ++next;
  return next;
}

std::shared_ptr<View> ViewOf(HVIEW view) {
  auto it = Views().find(view);
  if (it == Views().end() || it->second->destroyed) return nullptr;
  return it->second;
}

std::shared_ptr<View> ViewOfHandle(HWND hwnd, Field** field) {
  if (field) *field = nullptr;
  auto it = Windows().find(hwnd);
  if (it == Windows().end()) return nullptr;
  auto v = ViewOf(it->second.view);
  if (v && field) *field = it->second.field;
  return v;
}

Field* FindField(View& v, int id) {
  for (auto& f : v.fields) {
    if (f->tmpl.id == id) return f.get();
  }
  return nullptr;
}

HWND HandleOfWidget(const QWidget* w) {
  for (; w; w = w->parentWidget()) {
    bool ok = false;
    const uint h = w->property(kHandleProperty).toUInt(&ok);
    if (ok && h && Windows().count(h)) return h;
  }
  return 0;
}

HWND ViewWindowOfHandle(HWND hwnd) {
  auto v = ViewOfHandle(hwnd);
  return v ? v->hwnd : 0;
}

LRESULT CallProc(const std::shared_ptr<View>& v, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!v || v->destroyed) return 0;
  const HWND hwnd = v->hwnd;
  const WNDPROC proc = v->proc;
  try {
    return proc ? proc(hwnd, msg, wParam, lParam) : DEFVIEWPROC(hwnd, msg, wParam, lParam);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bexlor: window procedure failed on message 0x%04x: %s\n", msg, e.what());
  } catch (...) {
    std::fprintf(stderr, "bexlor: window procedure failed on message 0x%04x\n", msg);
  }
  return 0;
}

// ---- layout and size reports ----

QSize ClientSize(const View& v) {
  if (!v.window) return {0, 0};
  if (v.isBar) return v.window->size();
  const int menu = v.menuBar ? v.menuBar->height() : 0;
  return {v.window->width(), std::max(0, v.window->height() - menu)};
}

QSize ImageSize(const QImage& image) {
  return image.isNull() ? QSize() : image.deviceIndependentSize().toSize();
}

void Relayout(const std::shared_ptr<View>& v) {
  if (!v || v->destroyed || !v->window || !v->area) return;
  QWidget* w = v->window;
  const int menu = v->menuBar ? v->menuBar->sizeHint().height() : 0;
  int barsHeight = 0;
  for (HWND b : v->bars) {
    if (auto bar = ViewOfHandle(b)) barsHeight += bar->barHeight;
  }
  // Set before the size is read: a window below its minimum grows here, and its resize comes
  // back through this function.
  if (!v->isBar && !w->parentWidget() && (v->tmpl.minCx > 0 || v->tmpl.minCy > 0)) {
    w->setMinimumSize(DuX(*v, v->tmpl.minCx), DuY(*v, v->tmpl.minCy) + menu + barsHeight);
  }
  const int width = w->width();
  const int height = w->height();
  if (v->menuBar) v->menuBar->setGeometry(0, 0, width, menu);
  int y = height - barsHeight;
  for (HWND b : v->bars) {
    auto bar = ViewOfHandle(b);
    if (!bar || !bar->window) continue;
    bar->window->setGeometry(0, y, width, bar->barHeight);
    y += bar->barHeight;
    Relayout(bar);
  }
  v->area->setGeometry(0, menu, width, std::max(0, height - menu - barsHeight));

  const QSize client = ClientSize(*v);
  // The image has a pixel for each of the screen's, so a drawing is as fine as the screen at any
  // scale factor; its painters and GetPixel work in the client's (logical) pixels.
  const qreal dpr = v->area->devicePixelRatioF();
  if (ImageSize(v->image) != client || v->image.devicePixelRatio() != dpr) {
    QImage image(client * dpr, QImage::Format_RGB32);
    image.setDevicePixelRatio(dpr);
    image.fill(v->background);
    if (!v->image.isNull()) {
      QPainter p(&image);
      p.drawImage(0, 0, v->image);
    }
    v->image = image;
    v->needsPaint = true;
    v->area->update();
  }
  NotifySize(v);
}

void NotifySize(const std::shared_ptr<View>& v) {
  if (!v || !v->initialised || v->isBar || v->destroying || !v->window || !v->area) return;
  const QSize client = ClientSize(*v);
  const QSize area = v->area->size();
  const WPARAM state = v->window->isMinimized()   ? SIZE_MINIMIZED
                       : v->window->isMaximized() ? SIZE_MAXIMIZED
                                                  : SIZE_RESTORED;
  if (!v->forceNextSize && client == v->sentClient && area == v->sentArea &&
      state == v->sentState) {
    return;
  }
  v->forceNextSize = false;
  v->sentClient = client;
  v->sentArea = area;
  v->sentState = state;
  const QSize report = state == SIZE_MINIMIZED ? QSize(0, 0) : client;
  CallProc(v, WM_SIZE, state, MAKELPARAM(report.width(), report.height()));
}

void SetWindowGeometry(const std::shared_ptr<View>& v, const QRect& outer) {
  if (!v || !v->window) return;
  QWidget* w = v->window;
  if (v->isBar || !w->isWindow()) {
    w->setGeometry(outer);
    Relayout(v);
    return;
  }
  // The frame the window manager draws, known once the window has been shown.
  const QRect frame = w->frameGeometry();
  const QRect inner = w->geometry();
  const int left = inner.left() - frame.left();
  const int top = inner.top() - frame.top();
  const int right = frame.right() - inner.right();
  const int bottom = frame.bottom() - inner.bottom();
  const QRect target(outer.left() + left, outer.top() + top,
                     std::max(1, outer.width() - left - right),
                     std::max(1, outer.height() - top - bottom));
  if (!(v->tmpl.style & VS_SIZEBOX)) w->setFixedSize(target.size());
  w->setGeometry(target);
  v->sizedByProgram = true;
  // Before the window is shown the frame is unknown and the rectangle went to the client area; a
  // stored outer rectangle would then grow by the frame at every start.
  if (frame == inner) {
    v->pendingOuter = outer;
  } else {
    v->pendingOuter.reset();
  }
  Relayout(v);
}

void ApplyPendingGeometry(const std::shared_ptr<View>& v) {
  if (!v || !v->pendingOuter || !v->window || !v->window->isVisible()) return;
  if (v->window->frameGeometry() == v->window->geometry()) return;
  const QRect outer = *v->pendingOuter;
  v->pendingOuter.reset();
  SetWindowGeometry(v, outer);
}

// ---- destruction ----

void DestroyView(const std::shared_ptr<View>& v) {
  if (!v || v->destroying || v->destroyed) return;
  v->destroying = true;
  CallProc(v, WM_DESTROY, 0, 0);
  for (HWND b : std::vector<HWND>(v->bars)) {
    if (auto bar = ViewOfHandle(b)) DestroyView(bar);
  }
  for (auto& [id, timer] : v->timers) {
    if (timer) {
      timer->stop();
      timer->deleteLater();
    }
  }
  v->timers.clear();
  if (v->modal) {
    if (!v->modalEnded) v->modalResult = IDCANCEL;
    v->modalEnded = true;
    if (v->loop) v->loop->exit();
  }
  v->destroyed = true;
  Windows().erase(v->hwnd);
  for (auto& f : v->fields) Windows().erase(f->hwnd);
  if (v->isBar) {
    if (auto host = ViewOfHandle(v->parent)) {
      std::erase(host->bars, v->hwnd);
      if (host->statusBar == v->hwnd) host->statusBar = 0;
      Relayout(host);
    }
  }
  auto* grave = new Graveyard;
  for (auto& f : v->fields) {
    if (f->control) grave->controls.push_back(std::move(f->control));
  }
  grave->window = v->window.data();
  if (v->window) v->window->hide();
  grave->deleteLater();
  Views().erase(v->hview);
}

// ---- creation ----

Qt::Alignment AlignmentOf(Align a) {
  switch (a) {
    case Align::Center:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    case Align::Right:
      return Qt::AlignRight | Qt::AlignVCenter;
    case Align::Left:
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

namespace {

QPixmap IconPixmap(const std::string& name) {
  auto it = Icons().find(LowerAscii(name.c_str()));
  if (it == Icons().end()) return {};
  return QPixmap::fromImage(it->second);
}

void ShowIcon(QLabel* label, const QPixmap& pixmap) {
  if (pixmap.isNull()) return;
  if (pixmap.width() > label->width() || pixmap.height() > label->height()) {
    label->setPixmap(pixmap.scaled(label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  } else {
    label->setPixmap(pixmap);
  }
}

void CreateField(const std::shared_ptr<View>& v, const FieldTemplate& ft) {
  auto field = std::make_unique<Field>();
  Field& f = *field;
  f.tmpl = ft;
  f.hwnd = AllocHandle();
  const HWND self = f.hwnd;
  QWidget* area = v->area;
  QRect rect(DuX(*v, ft.x), DuY(*v, ft.y), DuX(*v, ft.cx), DuY(*v, ft.cy));
  const QFont font = (ft.font || ft.pointSize > 0)
                         ? MakeFont(ft.font ? ft.font : v->tmpl.font,
                                    ft.pointSize > 0 ? ft.pointSize : v->tmpl.pointSize)
                         : v->window->font();
  const bool readOnly = HasAttribute(ft.attributes, "@PRT(");
  const bool sunken = HasAttribute(ft.attributes, "@3D5");
  const bool raised = HasAttribute(ft.attributes, "@3D3");
  const QString text = ToQ(ft.text);
  f.lastText = ft.text ? ft.text : "";
  QWidget* w = nullptr;

  switch (ft.kind) {
    case FieldKind::Text: {
      auto* l = new QLabel(text, area);
      l->setTextFormat(Qt::PlainText);
      l->setAlignment(AlignmentOf(ft.align));
      if (sunken) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      if (raised) l->setFrameStyle(QFrame::Panel | QFrame::Raised);
      w = l;
      break;
    }
    case FieldKind::Icon: {
      auto* l = new QLabel(area);
      l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      l->resize(rect.size());
      ShowIcon(l, IconPixmap(f.lastText));
      f.lastText.clear();
      w = l;
      break;
    }
    case FieldKind::Control: {
      if (const ControlFactory* factory = FindControlClass(ft.className)) {
        try {
          f.control = (*factory)(self, area, f.tmpl);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "bexlor: control \"%s\" of field %d failed: %s\n", ft.className,
                       ft.id, e.what());
        }
        if (f.control) w = f.control->widget();
      } else {
        std::fprintf(stderr, "bexlor: unknown control class \"%s\" (field %d of view %d)\n",
                     ft.className ? ft.className : "", ft.id, v->tmpl.number);
      }
      if (!w) {
        auto* placeholder = new QFrame(area);
        placeholder->setFrameStyle(QFrame::Box | QFrame::Plain);
        w = placeholder;
      }
      break;
    }
    default:
      w = CreateStandardControl(ft, self, area, font, readOnly, &rect);
      break;
  }
  w->setFont(font);
  w->setGeometry(rect);
  w->setProperty(kHandleProperty, self);
  if (ft.accessibleName) w->setAccessibleName(ToQ(ft.accessibleName));
  f.widget = w;
  if (auto* e = qobject_cast<QLineEdit*>(w); e && readOnly && !f.lastText.empty()) {
    FitReadOnlyText(f, e);
  }
  Windows()[self] = WinRef{v->hview, &f};
  v->fields.push_back(std::move(field));
}

std::shared_ptr<View> CreateView(int number, HWND parent, WNDPROC proc, LPARAM data,
                                 const std::shared_ptr<View>& host) {
  auto it = Templates().find(number);
  if (it == Templates().end()) return nullptr;
  auto v = std::make_shared<View>();
  v->tmpl = it->second;
  v->hview = AllocHandle();
  v->hwnd = AllocHandle();
  v->proc = proc;
  v->isBar = host != nullptr;
  v->parent = host ? host->hwnd : parent;
  v->caption = v->tmpl.caption ? v->tmpl.caption : "";
  if (HasAttribute(v->tmpl.attributes, "@LIGHT") || HasAttribute(v->tmpl.attributes, "@3D3")) {
    v->background = QColor(240, 240, 240);
  }

  Qt::WindowFlags flags;
  QWidget* parentWidget = nullptr;
  if (host) {
    parentWidget = host->window;
  } else {
    flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
            Qt::WindowCloseButtonHint;
    if (v->tmpl.style & VS_MINMAX) flags |= Qt::WindowMinMaxButtonsHint;
  }
  static const bool accessible = (QAccessible::installFactory(ViewWindowAccessible), true);
  (void)accessible;
  auto* window = new ViewWindow(v->hwnd, parentWidget, flags);
  v->window = window;
  const QFont font = MakeFont(v->tmpl.font, v->tmpl.pointSize);
  window->setFont(font);
  const QFontMetrics metrics(font);
  v->charWidth = std::max(1, DialogBaseWidth(metrics));
  v->charHeight = std::max(1, metrics.height());
  window->setWindowTitle(ToQ(v->caption));
  v->area = new FieldArea(v->hwnd, window);
  // Every view paints its own background (white, or the light grey of the 3-D look) whatever
  // the desktop's theme, so what is drawn straight on it (labels, check boxes, the percent bar's
  // frame) keeps the dark text of that look: a dark theme's light text would vanish on it.
  // Controls with backgrounds of their own (buttons, lists, edit fields) keep the theme's.
  {
    QPalette pal = v->area->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
      pal.setColor(group, QPalette::Window, v->background);
      pal.setColor(group, QPalette::WindowText, Qt::black);
    }
    pal.setColor(QPalette::Disabled, QPalette::Window, v->background);
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(128, 128, 128));
    v->area->setPalette(pal);
  }
  if (v->tmpl.style & VS_KEYBOARD) {
    v->area->setFocusPolicy(Qt::StrongFocus);
    v->area->setAccessibleName(ToQ(v->caption));
  }

  Views()[v->hview] = v;
  Windows()[v->hwnd] = WinRef{v->hview, nullptr};

  const QSize areaSize(DuX(*v, v->tmpl.cx), DuY(*v, v->tmpl.cy));
  if (host) {
    v->barHeight = areaSize.height();
    window->resize(host->window ? host->window->width() : areaSize.width(), v->barHeight);
  } else {
    window->resize(areaSize);
    if (!(v->tmpl.style & VS_SIZEBOX)) window->setFixedSize(areaSize);
    // Placed from the template's origin: over the owner's client area, or on the first screen.
    QPoint origin;
    if (auto owner = ViewOfHandle(parent); owner && owner->area) {
      origin = owner->area->mapToGlobal(QPoint(0, 0));
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
      origin = screen->availableGeometry().topLeft();
    }
    window->move(origin + QPoint(DuX(*v, v->tmpl.x), DuY(*v, v->tmpl.y)));
  }
  v->area->setGeometry(0, 0, window->width(), window->height());
  for (const FieldTemplate& ft : v->tmpl.fields) CreateField(v, ft);
  Relayout(v);
  v->sentClient = ClientSize(*v);
  v->sentArea = v->area->size();

  v->initialised = true;
  CallProc(v, WM_INITDIALOG, 0, data);
  if (v->destroyed) return nullptr;
  return v;
}

// Grows a window by `extra` pixels of height so its fields' area keeps its size, unless the
// program has set the window's size itself.
void GrowWindow(const std::shared_ptr<View>& v, int extra) {
  if (v->sizedByProgram || !v->window || extra == 0) return;
  QWidget* w = v->window;
  const QSize size(w->width(), w->height() + extra);
  if (!(v->tmpl.style & VS_SIZEBOX)) w->setFixedSize(size);
  w->resize(size);
}

void ShowViewWindow(const std::shared_ptr<View>& v) {
  QWidget* w = v->window;
  if (auto owner = ViewOfHandle(v->parent); owner && owner->window) {
    QWidget* ownerWindow = owner->window->window();
    w->winId();
    ownerWindow->winId();
    if (w->windowHandle() && ownerWindow->windowHandle()) {
      w->windowHandle()->setTransientParent(ownerWindow->windowHandle());
    }
  }
  v->forceNextSize = true;
  v->needsPaint = true;
  v->eraseNext = true;
  w->show();
  // The offscreen platform of the tests has no stacking order and says so on every raise.
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
  w->activateWindow();
  // The drawing of a view that takes the keyboard has it first; otherwise the first control
  // that accepts the focus (read-only figures never do) or the default button has it.
  if ((v->tmpl.style & VS_KEYBOARD) && v->area) {
    v->area->setFocus(Qt::ActiveWindowFocusReason);
  } else if (!w->focusWidget()) {
    QWidget* first = nullptr;
    for (auto& f : v->fields) {
      QWidget* fw = f->widget;
      if (!fw || !fw->isEnabled() || fw->isHidden() || !(fw->focusPolicy() & Qt::TabFocus))
        continue;
      if (f->tmpl.kind == FieldKind::DefPushButton) {
        first = fw;
        break;
      }
      if (!first) first = fw;
    }
    if (first) first->setFocus(Qt::ActiveWindowFocusReason);
  }
  Relayout(v);
}

}  // namespace

}  // namespace platform::impl

using namespace platform::impl;

// ---- resources ----

void VWREGISTERVIEW(const ViewTemplate& tmpl) {
  ViewTemplate t = tmpl;
  t.caption = Intern(t.caption ? t.caption : "");
  t.font = Intern(t.font ? t.font : "Arial");
  t.attributes = Intern(t.attributes ? t.attributes : "");
  for (FieldTemplate& f : t.fields) {
    f.text = Intern(f.text ? f.text : "");
    f.font = Intern(f.font);
    f.attributes = Intern(f.attributes ? f.attributes : "");
    f.className = Intern(f.className ? f.className : "");
    f.accessibleName = Intern(f.accessibleName);
  }
  Templates()[t.number] = std::move(t);
}

void RegisterMenu(const char* name, const std::vector<MenuItem>& items) {
  std::vector<MenuItem> copy = items;
  for (MenuItem& m : copy) m.text = Intern(m.text ? m.text : "");
  Menus()[LowerAscii(name)] = std::move(copy);
}

void RegisterIcon(const char* name, int width, int height, const std::uint32_t* argb) {
  if (width <= 0 || height <= 0 || !argb) return;
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) line[x] = argb[y * width + x];
  }
  Icons()[LowerAscii(name)] = image;
}

bool RegisterIconFile(const char* name, const std::string& path) {
  QImage image(QFile::decodeName(path.c_str()));
  if (image.isNull()) return false;
  Icons()[LowerAscii(name)] = image.convertToFormat(QImage::Format_ARGB32);
  return true;
}

// ---- views ----

HVIEW VWCREATEVIEW(HINSTANCE, int number, HWND parent, WNDPROC proc, LPARAM data) {
  auto v = CreateView(number, parent, proc, data, nullptr);
  return v ? v->hview : 0;
}

HWND VWSHOWVIEW(HVIEW view) {
  auto v = ViewOf(view);
  if (!v || v->destroying || !v->window) return 0;
  VWUPDATESCREEN(view);
  if (v->isBar) {
    v->window->show();
  } else {
    ShowViewWindow(v);
  }
  return v->hwnd;
}

int VWSHOWMODALVIEW(HVIEW view) {
  auto v = ViewOf(view);
  if (!v || v->isBar || v->modal || v->destroying || !v->window) return -1;
  v->modal = true;
  v->modalEnded = false;
  v->modalResult = 0;
  std::shared_ptr<View> owner = ViewOfHandle(v->parent);
  bool ownerWasEnabled = false;
  if (owner && owner->window) {
    QWidget* ownerWindow = owner->window->window();
    ownerWasEnabled = ownerWindow->isEnabled();
    ownerWindow->setEnabled(false);
  }
  VWUPDATESCREEN(view);
  ShowViewWindow(v);
  if (auto hook = ModalViewHookRef()) {
    QTimer::singleShot(0, v->window.data(), [view, hook] {
      auto current = ViewOf(view);
      if (!current || !current->modal || current->modalEnded) return;
      try {
        hook(view);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "bexlor: modal view hook failed: %s\n", e.what());
      }
    });
  }
  if (!v->modalEnded && !v->destroyed) {
    QEventLoop loop;
    v->loop = &loop;
    KeyGrabSuspend noGrab;
    loop.exec();
    v->loop = nullptr;
  }
  const int result = v->modalResult;
  v->modal = false;
  DestroyView(v);
  if (owner && owner->window && !owner->destroyed) {
    QWidget* ownerWindow = owner->window->window();
    if (ownerWasEnabled) ownerWindow->setEnabled(true);
    ownerWindow->activateWindow();
  }
  return result;
}

void VWENDMODALVIEW(HVIEW view, int result) {
  auto v = ViewOf(view);
  if (!v || !v->modal) return;
  v->modalEnded = true;
  v->modalResult = result;
  if (v->loop) v->loop->exit();
}

LRESULT DEFVIEWPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
  auto v = ViewOfHandle(hwnd);
  if (!v || v->hwnd != hwnd) return 0;
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(static_cast<LPARAM>(wParam));
      if (v->modal && (id == IDOK || id == IDCANCEL)) {
        VWENDMODALVIEW(v->hview, id);
        return 1;
      }
      if (!v->modal && !v->isBar && id == IDCANCEL) {
        SendMessage(hwnd, WM_CLOSE, 0, 0);
        return 1;
      }
      return 0;
    }
    case WM_CLOSE:
      if (v->isBar) return 0;
      if (v->modal) {
        VWENDMODALVIEW(v->hview, IDCANCEL);
      } else {
        DestroyWindow(hwnd);
      }
      return 0;
    default:
      return 0;
  }
}

HVIEW VWGETVIEW(HWND hwnd) {
  auto v = ViewOfHandle(hwnd);
  return v ? v->hview : 0;
}

HWND VWGETVIEWWINDOW(HVIEW view) {
  auto v = ViewOf(view);
  return v ? v->hwnd : 0;
}

HWND VWGETFIELDWINDOW(HVIEW view, int field) {
  auto v = ViewOf(view);
  if (!v) return 0;
  Field* f = FindField(*v, field);
  return f ? f->hwnd : 0;
}

void VWSETVIEWMENU(HVIEW view, const char* menuName) {
  auto v = ViewOf(view);
  if (!v || !v->window || v->isBar) return;
  auto it = Menus().find(LowerAscii(menuName));
  if (it == Menus().end()) return;
  const int before = v->menuBar ? v->menuBar->sizeHint().height() : 0;
  delete v->menuBar.data();
  auto* bar = new QMenuBar(v->window);
  bar->setNativeMenuBar(false);
  const HWND hwnd = v->hwnd;
  auto command = [hwnd](int cmd) {
    return [hwnd, cmd] {
      if (auto target = ViewOfHandle(hwnd)) CallProc(target, WM_COMMAND, cmd, 0);
    };
  };
  const std::vector<MenuItem>& items = it->second;
  QMenu* popup = nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    const MenuItem& item = items[i];
    const QString text = ToQ(item.text);
    if (item.level == 0) {
      const bool hasItems = i + 1 < items.size() && items[i + 1].level > 0;
      if (item.cmd != 0 && !hasItems) {
        QObject::connect(bar->addAction(text), &QAction::triggered, command(item.cmd));
        popup = nullptr;
      } else {
        popup = bar->addMenu(text);
      }
    } else if (popup) {
      if (text.isEmpty()) {
        popup->addSeparator();
      } else {
        // The text after a tab is shown as the item's shortcut; no shortcut is registered, so
        // accelerators stay the message loop's own.
        QObject::connect(popup->addAction(text), &QAction::triggered, command(item.cmd));
      }
    }
  }
  v->menuBar = bar;
  bar->show();
  GrowWindow(v, bar->sizeHint().height() - before);
  Relayout(v);
}

void VWSETVIEWICON(HVIEW view, const char* iconName) {
  auto v = ViewOf(view);
  if (!v || !v->window) return;
  const QPixmap pixmap = IconPixmap(iconName ? iconName : "");
  if (pixmap.isNull()) return;
  v->window->setWindowIcon(QIcon(pixmap));
  for (auto& f : v->fields) {
    if (f->tmpl.kind == FieldKind::Icon && (!f->tmpl.text || !*f->tmpl.text)) {
      if (auto* l = qobject_cast<QLabel*>(f->widget.data())) ShowIcon(l, pixmap);
    }
  }
}

// ---- bars and the status line ----

void VWSETVIEWTOOLBAR(HWND hwnd, int number, WNDPROC proc, int /*placement: always bottom*/) {
  auto host = ViewOfHandle(hwnd);
  if (!host || host->hwnd != hwnd || host->isBar || !host->window) return;
  auto bar = CreateView(number, 0, proc, 0, host);
  if (!bar) return;
  host->bars.push_back(bar->hwnd);
  bar->window->show();
  GrowWindow(host, bar->barHeight);
  Relayout(host);
}

void VWSIZETOOLBARS(HWND hwnd) {
  if (auto v = ViewOfHandle(hwnd)) Relayout(v);
}

void VWSETSTATUSLINEID(HWND hwnd, int field) {
  auto v = ViewOfHandle(hwnd);
  if (!v) return;
  for (auto it = v->bars.rbegin(); it != v->bars.rend(); ++it) {
    auto bar = ViewOfHandle(*it);
    if (!bar) continue;
    if (Field* f = FindField(*bar, field)) {
      v->statusBar = bar->hwnd;
      v->statusField = field;
      if (!bar->dslWindow) bar->dslWindow = f->hwnd;
      return;
    }
  }
}

namespace {
// The field that shows a view's status text: its status bar's field, or the field it was given.
Field* StatusTextField(HVIEW view) {
  auto v = ViewOf(view);
  if (!v) return nullptr;
  HWND target = v->dslWindow;
  if (v->statusBar) {
    auto bar = ViewOfHandle(v->statusBar);
    Field* f = bar ? FindField(*bar, v->statusField) : nullptr;
    target = f ? f->hwnd : 0;
  }
  Field* f = nullptr;
  return target && ViewOfHandle(target, &f) ? f : nullptr;
}
}  // namespace

void VWSETVIEWDSLTEXT(HVIEW view, const char* text) {
  if (Field* f = StatusTextField(view)) SetFieldText(*f, text ? text : "", true);
}

void VWSETVIEWDSLTIP(HVIEW view, const char* text) {
  Field* f = StatusTextField(view);
  if (!f) return;
  f->note = text ? text : "";
  ShowFieldText(*f);
}

void VWSETDSLWINDOW(HVIEW view, HWND fieldWindow) {
  if (auto v = ViewOf(view)) v->dslWindow = fieldWindow;
}

// ---- geometry ----

int VWDLGUNITSX(HVIEW view, int du) {
  auto v = ViewOf(view);
  return v ? DuX(*v, du) : 0;
}

int VWDLGUNITSY(HVIEW view, int du) {
  auto v = ViewOf(view);
  return v ? DuY(*v, du) : 0;
}

int VWGETVIEWWIDTH(HVIEW view) {
  auto v = ViewOf(view);
  return v && v->area ? v->area->width() + v->tmpl.reportedExtraCx : 0;
}
int VWGETVIEWHEIGHT(HVIEW view) {
  auto v = ViewOf(view);
  return v && v->area ? v->area->height() + v->tmpl.reportedExtraCy : 0;
}
