/*
 * Builds the in-book search panel and keeps its widgets in step with m_query, which holds the last
 * query, the searching state and the hits. A search goes from triggerSearch out through the
 * onSearch callback, and its hits come back in through receiveResults. A click on a row goes
 * through tapResult to the onResultTap callback. The methods change m_query first and then call
 * refresh, which redraws the body from it.
 */
#include "ReaderSearchSheet.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/widgets/Icons.h"
#include "platform/widgets/ModalHost.h"
#include "reader/core/AppTheme.h"

namespace veskly {

namespace {
// QColor::name() gives #rrggbb without the alpha, so translucent colours go into the style sheets
// in this form, with alpha as a fraction from 0 to 1.
QString rgba(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}
} // namespace

ReaderSearchSheet::ReaderSearchSheet(std::function<void(const QString &)> onSearch,
                                     std::function<void(const QString &)> onResultTap,
                                     std::optional<QString> initialQuery, bool embedded, QWidget *parent)
    : QWidget(parent)
    , m_onSearch(std::move(onSearch))
    , m_onResultTap(std::move(onResultTap))
    , m_embedded(embedded)
{
    setObjectName(QStringLiteral("readerSearchSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 0);
    column->setSpacing(10);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setPlaceholderText(QStringLiteral("搜索全书关键词..."));
    m_field->setClearButtonEnabled(true);
    m_field->setMinimumHeight(38);
    row->addWidget(m_field, 1);
    m_searchButton = new QPushButton(QStringLiteral("搜索"), this);
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    m_searchButton->setCursor(Qt::PointingHandCursor);
    m_searchButton->setFlat(true);
    row->addWidget(m_searchButton);
    column->addLayout(row);

    m_hint = new QLabel(QStringLiteral("点击搜索结果跳转后，页面底部将提供悬浮胶囊一键返回原进度"), this);
    m_hint->setObjectName(QStringLiteral("searchHint"));
    m_hint->setWordWrap(true);
    column->addWidget(m_hint);

    auto *divider = new QFrame(this);
    // applyTheme finds the divider by this name and uses the result directly, so the two strings
    // must stay equal. The same holds for "searchProgress" and refresh.
    divider->setObjectName(QStringLiteral("searchDivider"));
    divider->setFixedHeight(1);
    column->addWidget(divider);

    m_body = new QStackedWidget(this);
    auto *statusPage = new QWidget(m_body);
    auto *statusColumn = new QVBoxLayout(statusPage);
    // The stretches of 1 above and 2 below put the status a third of the way down the free height:
    // with 300 px to spare, 100 go above it and 200 below.
    statusColumn->addStretch(1);
    auto *progress = new QProgressBar(statusPage);
    progress->setObjectName(QStringLiteral("searchProgress"));
    // An equal minimum and maximum of 0 turns the bar into a busy indicator with no percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(160, 4);
    statusColumn->addWidget(progress, 0, Qt::AlignHCenter);
    m_status = new QLabel(statusPage);
    m_status->setObjectName(QStringLiteral("searchStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    statusColumn->addWidget(m_status);
    statusColumn->addStretch(2);
    // The order of the two addWidget calls on m_body fixes the indexes refresh switches to: 0 for
    // the status page, 1 for the result list.
    m_body->addWidget(statusPage);
    m_list = new QListWidget(m_body);
    m_list->setObjectName(QStringLiteral("searchResults"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setWordWrap(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows act as buttons: itemClicked still fires without selection, and with no focus policy on
    // the list a click leaves the keyboard focus in the search field.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_body->addWidget(m_list);
    column->addWidget(m_body, 1);

    connect(m_field, &QLineEdit::returnPressed, this, &ReaderSearchSheet::triggerSearch);
    connect(m_searchButton, &QPushButton::clicked, this, &ReaderSearchSheet::triggerSearch);
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The field's own clear button empties it: that clears the hits and the last query too.
        if (text.isEmpty())
            clearQuery();
    });
    // The row number serves as the index into m_query.hits(), which works because refresh adds the
    // rows in hit order.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { tapResult(m_list->row(item)); });

    // Both applyTheme and refresh use the child widgets without null checks, so they run only
    // after the whole layout has been built.
    applyTheme();
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, &ReaderSearchSheet::applyTheme);
    refresh();

    const QString initial = initialQuery.value_or(QString()).trimmed();
    // A query of spaces alone trims to empty and starts no search. Otherwise the search waits for
    // the event loop, so onSearch is not called from inside the constructor; with this as the
    // context object, the call is dropped if the sheet is destroyed first.
    if (!initial.isEmpty()) {
        m_field->setText(initial);
        QTimer::singleShot(0, this, &ReaderSearchSheet::triggerSearch);
    }
    QTimer::singleShot(0, m_field, [this] { m_field->setFocus(Qt::OtherFocusReason); });
}

void ReaderSearchSheet::applyTheme()
{
    const auto &c = ActiveTheme::colors();
    const QColor muted = c.onSurfaceVariant;
    // This method runs again at each theme change. The action is added once and afterwards only
    // gets a new icon; adding it each time would pile up icons in the field.
    if (!m_searchIcon)
        m_searchIcon = m_field->addAction(QIcon(), QLineEdit::LeadingPosition);
    m_searchIcon->setIcon(Icons::icon(IconName::search, muted, 18));
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: none; border-radius: 10px;"
                                          " padding: 0 8px; font-size: 14px; }")
                               .arg(rgba(withOpacity(c.onSurface, 0.06)), c.onSurface.name()));
    m_searchButton->setStyleSheet(QStringLiteral("QPushButton { color: #BC513B; font-size: 14px; font-weight: 600;"
                                                 " border: none; padding: 6px 12px; border-radius: 8px; }"
                                                 "QPushButton:hover { background: rgba(188,81,59,0.10); }"));
    m_hint->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(rgba(muted)));
    findChild<QFrame *>(QStringLiteral("searchDivider"))
        ->setStyleSheet(QStringLiteral("background: %1;").arg(rgba(withOpacity(c.onSurface, 0.10))));
    m_status->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(rgba(muted)));
    m_list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; color: %1; font-size: 14px; outline: none; }"
                                         "QListWidget::item { padding: 10px 4px; border-bottom: 1px solid %2; }"
                                         "QListWidget::item:hover { background: %3; }")
                              .arg(c.onSurface.name(), rgba(withOpacity(c.onSurface, 0.08)),
                                   rgba(withOpacity(c.onSurface, 0.05))));
}

void ReaderSearchSheet::triggerSearch()
{
    // No value means there is nothing to start, and the display stays as it is. Otherwise the
    // panel is redrawn before onSearch runs, so it already shows the new state if the callback
    // takes a while.
    const std::optional<QString> query = m_query.trigger(m_field->text());
    if (!query)
        return;
    refresh();
    if (m_onSearch)
        m_onSearch(*query);
}

void ReaderSearchSheet::clearQuery()
{
    // Clearing a filled field emits textChanged, whose handler calls this method again. That inner
    // call finds the field empty, which ends the recursion; m_query is then cleared and drawn
    // twice with the same outcome.
    if (!m_field->text().isEmpty())
        m_field->clear();
    m_query.clear();
    refresh();
}

void ReaderSearchSheet::receiveResults(const QList<SearchMatchResult> &hits)
{
    m_query.receive(hits);
    refresh();
}

void ReaderSearchSheet::tapResult(int row)
{
    if (row < 0 || row >= m_query.hits().size())
        return;
    // Copied out first, so the position passed on does not depend on m_query once the route is
    // closing.
    const QString cfi = m_query.hits().at(row).cfi;
    // An embedded sheet stays open after a tap. Otherwise the modal route around it, if there is
    // one, is closed before the callback makes the jump.
    if (!m_embedded) {
        if (ModalRoute *route = ModalRoute::of(this))
            route->close();
    }
    if (m_onResultTap)
        m_onResultTap(cfi);
}

void ReaderSearchSheet::refresh()
{
    auto *progress = findChild<QProgressBar *>(QStringLiteral("searchProgress"));
    progress->setVisible(m_query.isSearching());
    // While a search runs the old rows stay in the list, hidden behind the status page, until hits
    // arrive and they are rebuilt.
    if (m_query.isSearching()) {
        m_status->setText(QStringLiteral("正在遍历全书检索中..."));
        m_body->setCurrentIndex(0);
        return;
    }
    if (m_query.hits().isEmpty()) {
        // No hits has two meanings: with an empty last query nothing has been asked, so the prompt
        // shows; otherwise the query found nothing and is quoted in the message.
        m_status->setText(m_query.lastQuery().isEmpty()
                              ? QStringLiteral("输入关键词搜索全书内容")
                              : QStringLiteral("未找到包含 \"") + m_query.lastQuery() + QStringLiteral("\" 的内容"));
        m_body->setCurrentIndex(0);
        return;
    }
    m_list->clear();
    const QFontMetrics fm(m_list->font());
    // The list may not have its final width yet, hence the floor of 240. A 400 px viewport gives
    // 384, so with an average character of 8 px the text is cut at 384 * 3 - 24 = 1128 px. Rows
    // are not cut anew when the sheet is resized.
    const int width = qMax(240, m_list->viewport()->width() - 16);
    for (const SearchMatchResult &hit : m_query.hits()) {
        // Three lines at most, cut with an ellipsis.
        const QString text = fm.elidedText(QString(hit.excerpt).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                           Qt::ElideRight, width * 3 - fm.averageCharWidth() * 3);
        auto *item = new QListWidgetItem(text, m_list);
        // The tooltip keeps the full excerpt with its line breaks, which the row text loses.
        item->setToolTip(hit.excerpt);
    }
    m_body->setCurrentIndex(1);
}

} // namespace veskly
