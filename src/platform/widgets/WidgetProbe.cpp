#include "WidgetProbe.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "platform/AppPaths.h"

namespace veskly {

using Json = nlohmann::ordered_json;

ProbedItems::~ProbedItems() = default;

namespace {

constexpr qint64 kMaxRequest = 64 * 1024;

std::string utf8(const QString& text)
{
    return text.toStdString();
}

QString field(const Json& request, const char* key)
{
    const auto it = request.find(key);
    return it != request.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

Json rectJson(const QRect& r)
{
    return Json::array({ r.x(), r.y(), r.width(), r.height() });
}

// The one field a widget wraps (with its caption or icon beside it), or the widget when it is one.
const QLineEdit* lineEditOf(const QWidget* w)
{
    if (const auto* edit = qobject_cast<const QLineEdit*>(w))
        return edit;
    const QList<QLineEdit*> edits = w->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly);
    return edits.size() == 1 ? edits.first() : nullptr;
}

QString shownText(const QWidget* w)
{
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
        return Qt::mightBeRichText(label->text()) ? QString(label->text()).remove(tags) : label->text();
    }
    // What was typed, so a test can wait for its keys to have arrived; never a password.
    if (const QLineEdit* edit = lineEditOf(w))
        return edit->echoMode() == QLineEdit::Normal ? edit->text() : QString();
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(w))
        return edit->toPlainText();
    return {};
}

bool matches(const QWidget* w, const QString& name)
{
    return !name.isEmpty() && (w->objectName() == name || w->accessibleName() == name || shownText(w) == name);
}

QRect globalRect(const QWidget* w, const QRect& local)
{
    return QRect(w->mapToGlobal(local.topLeft()), local.size());
}

// The part of a rectangle of the widget (global coordinates) left once every ancestor has clipped it.
QRect clippedByAncestors(const QWidget* w, QRect rect)
{
    for (const QWidget* a = w; a; a = a->isWindow() ? nullptr : a->parentWidget())
        rect &= globalRect(a, a->rect());
    return rect;
}

// A click at the point reaches the widget: the widget under it is this one or one inside it.
bool reaches(const QWidget* w, const QPoint& global)
{
    const QWidget* hit = QApplication::widgetAt(global);
    return hit && (hit == w || w->isAncestorOf(hit));
}

bool hasFocusIn(const QWidget* w)
{
    const QWidget* focus = QApplication::focusWidget();
    return focus && (focus == w || w->isAncestorOf(focus));
}

bool isSettling(const QWidget* w)
{
    for (; w; w = w->parentWidget())
        if (w->property(WidgetProbe::kSettlingProperty).toBool())
            return true;
    return false;
}

struct Found {
    QWidget* widget = nullptr;
    QRect rect;
    QRect shown;
    bool visible = false;
    bool onTop = false;
    int rank() const { return (visible ? 2 : 0) + (onTop ? 1 : 0); }
};

Found measure(QWidget* w, const std::optional<QRect>& local)
{
    Found f;
    f.widget = w;
    f.rect = globalRect(w, local.value_or(w->rect()));
    f.shown = clippedByAncestors(w, f.rect);
    f.visible = w->isVisible() && !w->window()->isMinimized() && !f.shown.isEmpty();
    f.onTop = f.visible && reaches(w, f.shown.center());
    return f;
}

// The top-level windows, the active one first, each with its widgets in the order they stand in
// the tree.
QList<QWidget*> windowsInOrder(const QString& title)
{
    QList<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!title.isEmpty() && w->windowTitle() != title)
            continue;
        if (w == QApplication::activeWindow())
            windows.prepend(w);
        else
            windows.append(w);
    }
    return windows;
}

QList<QWidget*> widgetsUnder(QWidget* root)
{
    QList<QWidget*> all { root };
    all += root->findChildren<QWidget*>();
    return all;
}

// Before in reading order: higher up, then further left.
bool readsBefore(const QRect& a, const QRect& b)
{
    return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
}

// The best of the widgets that match: shown over one that is hidden, reachable over covered, and
// among equals the first a reader comes to (a list's rows need not stand in the tree's order),
// then the first in the tree (a row before the label inside it).
std::optional<Found> best(const QList<QWidget*>& widgets, const QString& name, int* count)
{
    std::optional<Found> chosen;
    for (QWidget* w : widgets) {
        if (!matches(w, name))
            continue;
        ++*count;
        const Found f = measure(w, std::nullopt);
        if (!chosen || f.rank() > chosen->rank()
            || (f.rank() == chosen->rank() && f.visible && readsBefore(f.shown, chosen->shown)))
            chosen = f;
    }
    return chosen;
}

// An item a widget draws itself: by its own answer, or a row of an item view by its text or as
// "#<row>".
std::optional<QRect> itemRect(const QWidget* w, const QString& item)
{
    if (const auto* items = dynamic_cast<const ProbedItems*>(w))
        return items->probedItemRect(item);
    const auto* view = qobject_cast<const QAbstractItemView*>(w);
    if (!view || !view->model())
        return std::nullopt;
    const QAbstractItemModel* model = view->model();
    bool numbered = false;
    const int wanted = item.startsWith(QLatin1Char('#')) ? item.mid(1).toInt(&numbered) : -1;
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        if (numbered ? row == wanted : index.data(Qt::DisplayRole).toString() == item) {
            const QRect r = view->visualRect(index);
            return QRect(view->viewport()->mapTo(view, r.topLeft()), r.size());
        }
    }
    return std::nullopt;
}

Json locate(const Json& request)
{
    const QString name = field(request, "name");
    const QString within = field(request, "within");
    const QString item = field(request, "item");
    QList<QWidget*> widgets;
    for (QWidget* window : windowsInOrder(field(request, "window")))
        widgets += widgetsUnder(window);
    if (!within.isEmpty()) {
        int ignored = 0;
        const std::optional<Found> scope = best(widgets, within, &ignored);
        if (!scope)
            return Json { { "found", false } };
        widgets = widgetsUnder(scope->widget);
    }
    int count = 0;
    std::optional<Found> found = best(widgets, name, &count);
    if (!found)
        return Json { { "found", false } };
    QWidget* w = found->widget;
    if (!item.isEmpty()) {
        const std::optional<QRect> local = itemRect(w, item);
        if (!local)
            return Json { { "found", false } };
        found = measure(w, local);
    }
    Json answer { { "found", true }, { "class", w->metaObject()->className() }, { "name", utf8(w->objectName()) },
        { "text", utf8(shownText(w)) }, { "window", utf8(w->window()->windowTitle()) },
        { "rect", rectJson(found->rect) }, { "shown", rectJson(found->shown) }, { "visible", found->visible },
        { "enabled", w->isEnabled() }, { "onTop", found->onTop }, { "focused", hasFocusIn(w) },
        { "settling", isSettling(w) }, { "matches", count } };
    if (const QLineEdit* edit = lineEditOf(w); edit && edit->echoMode() != QLineEdit::Normal)
        answer["secret"] = true;
    if (const auto* button = qobject_cast<const QAbstractButton*>(w); button && button->isCheckable())
        answer["checked"] = button->isChecked();
    else if (const QVariant on = w->property("on"); on.metaType().id() == QMetaType::Bool)
        answer["checked"] = on.toBool();
    return answer;
}

Json focus()
{
    const QWidget* w = QApplication::focusWidget();
    if (!w)
        return Json::object();
    return Json { { "class", w->metaObject()->className() }, { "name", utf8(w->objectName()) },
        { "window", utf8(w->window()->windowTitle()) } };
}

Json windows()
{
    Json list = Json::array();
    for (const QWidget* w : windowsInOrder({})) {
        if (!w->isVisible())
            continue;
        list.push_back(Json { { "title", utf8(w->windowTitle()) }, { "class", w->metaObject()->className() },
            { "name", utf8(w->objectName()) }, { "xid", utf8(QString::number(w->internalWinId())) },
            { "rect", rectJson(globalRect(w, w->rect())) }, { "active", w == QApplication::activeWindow() } });
    }
    return list;
}

void serve(QLocalSocket* socket)
{
    while (socket->canReadLine())
        socket->write(WidgetProbe::answer(socket->readLine()) + '\n');
    if (socket->bytesAvailable() > kMaxRequest)
        socket->abort();
}

} // namespace

QByteArray WidgetProbe::answer(const QByteArray& request)
{
    const Json parsed = Json::parse(request.toStdString(), nullptr, false);
    if (!parsed.is_object())
        return QByteArrayLiteral(R"({"error":"not a JSON object"})");
    const QString op = field(parsed, "op");
    Json reply;
    if (op == QLatin1String("locate"))
        reply = locate(parsed);
    else if (op == QLatin1String("focus"))
        reply = focus();
    else if (op == QLatin1String("windows"))
        reply = windows();
    else
        reply = Json { { "error", "unknown op" } };
    return QByteArray::fromStdString(reply.dump());
}

void WidgetProbe::listenIfAsked()
{
    const QString name = qEnvironmentVariable(kSocketVariable);
    if (name.isEmpty())
        return;
    // Only a plain name, and only in the runtime folder the environment gives when that folder is
    // private: the probe never lands where another user could reach it.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!plain.match(name).hasMatch() || name.startsWith(QLatin1Char('.')) || runtime.isEmpty()
        || AppPaths::runtimeDir() != runtime) {
        qWarning(
            "widget probe not started: %s must be a plain name and XDG_RUNTIME_DIR a private folder", kSocketVariable);
        return;
    }
    const QString path = runtime + QLatin1Char('/') + name;
    auto* server = new QLocalServer(qApp);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        qWarning("widget probe not started: %s", qPrintable(server->errorString()));
        delete server;
        return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] { serve(socket); });
        }
    });
}

} // namespace veskly
