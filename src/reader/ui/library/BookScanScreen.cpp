/*
 * Lets the user pick a folder, lists the books found there and imports the ticked ones into the
 * shelf. The page is a small state machine: coroutines change its flags and sets, then render()
 * shows the one view that view() derives from them. A scan sorts its results into those already on
 * the shelf and those preselected; an import copies the chosen files to a cache, hands them to the
 * repository, deletes the copies and pops the page. The page can be closed while a coroutine
 * waits, so a QPointer tells afterwards whether it still exists. rebuildRows() must run whenever
 * the results change, since render() merely updates existing rows.
 */
#include "reader/ui/library/BookScanScreen.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "account/log/UnifiedLog.h"
#include "kit/ElidedLabel.h"
#include "kit/Icons.h"
#include "kit/PageStack.h"
#include "kit/SnackBar.h"
#include "platform/MethodChannel.h"
#include "platform/StyleColor.h"
#include "platform/widgets/BookScanner.h"
#include "reader/core/AppTheme.h"
#include "reader/data/BookRepository.h"
#include "reader/data/LibraryEnums.h"
#include "reader/features/library/BookScanTexts.h"
#include "reader/ui/library/PageTitleBar.h"
#include "reader/ui/parts/SyncStatusViews.h"

namespace veskly {

namespace {

constexpr int kMaxColumnWidth = 760;

// A copy made for the import goes once the import is over. Only copies inside the program's own
// scan cache are ever deleted, whatever path the channel handed back.
void removeScanCopy(const QString& path)
{
    if (!BookScanner::isInCache(path))
        return;
    QFile::remove(path);
    // Its own folder in the cache goes too, once empty.
    const QString cache = QFileInfo(BookScanner::cacheDir()).canonicalFilePath();
    // The file is gone by now and canonicalFilePath() is empty for a missing path, so the folder
    // is taken from the path's text first and resolved after that.
    const QString folder = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    // The added slash keeps out the cache folder itself and any sibling that merely shares its
    // prefix: with a cache at /a/scan, /a/scan/1 passes while /a/scan and /a/scan2 do not. rmdir()
    // fails on a folder that still holds files, so copies lying beside this one survive.
    if (!cache.isEmpty() && folder.startsWith(cache + QLatin1Char('/')))
        QDir().rmdir(folder);
}

// Picks the most telling text a channel error has: the message, else the code, else a fixed
// phrase, so the snack bar does not end in nothing after its colon.
QString channelErrorText(const MethodResult& result)
{
    if (!result.errorMessage().isEmpty())
        return result.errorMessage();
    if (!result.errorCode().isEmpty())
        return result.errorCode();
    return QStringLiteral("method not implemented");
}

// The selection mark of a row: a ring, filled in the accent with a check while chosen.
class RoundCheck : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
    QSize sizeHint() const override { return { 22, 22 }; }

protected:
    // Replaces the style's drawing completely and does not call the base class. The coordinates
    // are fixed for the 22 by 22 box the row sets: the ring spans 2.5 to 19.5, which leaves room
    // for the pen and its antialiased edge.
    void paintEvent(QPaintEvent*) override
    {
        const AppColorScheme& c = ActiveTheme::colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF ring(2.5, 2.5, 17, 17);
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.primary);
            p.drawEllipse(ring);
            p.setPen(QPen(c.onPrimary, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({ QPointF(7, 11.5), QPointF(10, 14.5), QPointF(15.5, 8.5) }));
        } else {
            p.setPen(QPen(c.outline, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(ring);
        }
    }
};

// One result: a checkbox (or a check mark when on the shelf), the title, the folder and size.
class ResultRow : public QFrame {
public:
    // Called on a left click released inside the row. It stays empty for books on the shelf, which
    // makes those rows inert.
    std::function<void()> onTap;

    // Colours and the ticked state are read once, here. A theme change therefore needs new rows,
    // while a later change of the selection reaches the row through box.
    ResultRow(const ScannedEpub& entry, bool onShelf, bool selected, QWidget* parent)
        : QFrame(parent)
    {
        const AppColorScheme& c = ActiveTheme::colors();
        setObjectName(QStringLiteral("ScanResultRow"));
        setProperty("uri", entry.uri);
        setMinimumHeight(58);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 6, 16, 6);
        row->setSpacing(12);
        if (onShelf) {
            auto* mark = new QLabel(this);
            mark->setObjectName(QStringLiteral("ScanOnShelfMark"));
            mark->setFixedSize(22, 22);
            mark->setPixmap(
                Icons::pixmap(IconName::checkCircle, withOpacity(c.onSurfaceVariant, 0.5), 20, devicePixelRatioF()));
            row->addWidget(mark);
        } else {
            box = new RoundCheck(this);
            box->setObjectName(QStringLiteral("ScanCheck"));
            box->setFixedSize(22, 22);
            box->setChecked(selected);
            // Without focus the box cannot be flipped by the space bar, which would let it drift
            // from the page's selection.
            box->setFocusPolicy(Qt::NoFocus);
            // The row decides; the box only shows.
            box->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->addWidget(box);
            setCursor(Qt::PointingHandCursor);
        }
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new ElidedLabel(entry.title(), this);
        title->setObjectName(QStringLiteral("ScanResultTitle"));
        title->setFont(AppTextStyles::bodyLarge());
        texts->addWidget(title);
        auto* where = new ElidedLabel(entry.dir + QStringLiteral(" · ") + BookScanTexts::formatBytes(entry.size), this);
        where->setObjectName(QStringLiteral("ScanResultWhere"));
        where->setFont(AppTextStyles::bodySmall());
        where->setProperty("muted", true);
        texts->addWidget(where);
        row->addLayout(texts, 1);
        if (onShelf) {
            const QString faint = cssColor(withOpacity(c.onSurfaceVariant, 0.6));
            title->setStyleSheet(QStringLiteral("color: %1;").arg(faint));
            auto* tag = new QLabel(QStringLiteral("已在书架"), this);
            tag->setObjectName(QStringLiteral("ScanOnShelfTag"));
            tag->setFont(AppTextStyles::bodySmall());
            tag->setStyleSheet(QStringLiteral("color: %1;").arg(faint));
            row->addWidget(tag);
        }
    }

    // Null for a book on the shelf, which shows a mark instead of a box.
    QCheckBox* box = nullptr;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A press dragged off the row before release does not count as a tap. The base handler
        // runs after onTap, so onTap must not delete this row; _toggle() keeps to that, because
        // render() changes the rows in place and does not rebuild them.
        if (onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onTap();
        QFrame::mouseReleaseEvent(event);
    }
};

QLabel* centredLabel(const QString& text, const QFont& font, QWidget* parent, bool muted = false)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    if (muted)
        label->setProperty("muted", true);
    return label;
}

} // namespace

BookScanScreen::BookScanScreen(BookScannerService scanner, QWidget* parent)
    : QWidget(parent)
    , m_scanner(scanner)
{
    setObjectName(QStringLiteral("BookScanScreen"));
    const PageTitleBar top = PageTitleBar::build(this, QStringLiteral("扫描导入"), "ScanBack");
    QVBoxLayout* column = top.column;
    m_back = top.back;
    m_rescan = top.addButton(QStringLiteral("重新扫描"), "ScanRescan");
    m_pick = top.addButton(QStringLiteral("选择文件夹"), "ScanPick");
    connect(m_back, &QToolButton::clicked, this, [this] { leave(); });
    // The returned task is dropped on purpose: a QCoro coroutine starts at once and runs on after
    // its task object is destroyed. The same holds for the other buttons that start one.
    connect(m_rescan, &QToolButton::clicked, this, [this] { _rescanLastFolder(); });
    connect(m_pick, &QToolButton::clicked, this, [this] { _pickFolderAndScan(); });

    m_body = new QStackedWidget(this);
    column->addWidget(m_body, 1);

    // Importing.
    m_importingView = new QWidget(m_body);
    {
        auto* v = new QVBoxLayout(m_importingView);
        // Spare height is shared 2 to 3 above and below, which sets the content a little over the
        // middle: of 500 spare pixels, 200 go above and 300 below. The scanning and idle views do
        // the same.
        v->addStretch(2);
        m_importProgress = new QProgressBar(m_importingView);
        m_importProgress->setObjectName(QStringLiteral("ScanImportProgress"));
        m_importProgress->setFixedSize(180, 6);
        m_importProgress->setTextVisible(false);
        v->addWidget(m_importProgress, 0, Qt::AlignHCenter);
        v->addSpacing(18);
        m_importText = centredLabel(QString(), AppTextStyles::bodyLarge(), m_importingView);
        m_importText->setObjectName(QStringLiteral("ScanImportText"));
        v->addWidget(m_importText);
        v->addSpacing(4);
        v->addWidget(
            centredLabel(QStringLiteral("导入的书籍会复制进书架"), AppTextStyles::bodySmall(), m_importingView, true));
        v->addStretch(3);
    }
    m_body->addWidget(m_importingView);

    // Scanning.
    m_scanningView = new QWidget(m_body);
    {
        auto* v = new QVBoxLayout(m_scanningView);
        v->addStretch(2);
        v->addWidget(new SyncSpinner(28, m_scanningView), 0, Qt::AlignHCenter);
        v->addSpacing(18);
        m_scanningText = centredLabel(QString(), AppTextStyles::bodyLarge(), m_scanningView);
        m_scanningText->setObjectName(QStringLiteral("ScanScanningText"));
        v->addWidget(m_scanningText);
        v->addSpacing(4);
        v->addWidget(
            centredLabel(QStringLiteral("包含子文件夹，稍等片刻"), AppTextStyles::bodySmall(), m_scanningView, true));
        v->addSpacing(14);
        m_cancel = new QPushButton(m_scanningView);
        m_cancel->setObjectName(QStringLiteral("ScanCancel"));
        m_cancel->setProperty("variant", QStringLiteral("text"));
        m_cancel->setMinimumHeight(36);
        v->addWidget(m_cancel, 0, Qt::AlignHCenter);
        v->addStretch(3);
        connect(m_cancel, &QPushButton::clicked, this, [this] { _cancelScan(); });
    }
    m_body->addWidget(m_scanningView);

    // Idle.
    m_idleView = new QWidget(m_body);
    {
        auto* v = new QVBoxLayout(m_idleView);
        v->setContentsMargins(32, 0, 32, 0);
        v->addStretch(2);
        m_idleIcon = new QLabel(m_idleView);
        m_idleIcon->setAlignment(Qt::AlignCenter);
        v->addWidget(m_idleIcon);
        v->addSpacing(16);
        m_idleTitle = centredLabel(QString(), AppTextStyles::sized(18, QFont::DemiBold), m_idleView);
        m_idleTitle->setObjectName(QStringLiteral("ScanIdleTitle"));
        v->addWidget(m_idleTitle);
        v->addSpacing(8);
        m_idleText = centredLabel(QString(), AppTextStyles::bodyMedium(), m_idleView, true);
        m_idleText->setObjectName(QStringLiteral("ScanIdleText"));
        v->addWidget(m_idleText);
        v->addSpacing(22);
        m_idleRescan = new QPushButton(m_idleView);
        m_idleRescan->setObjectName(QStringLiteral("ScanIdleRescan"));
        m_idleRescan->setProperty("variant", QStringLiteral("outlined"));
        m_idleRescan->setMinimumSize(200, 40);
        v->addWidget(m_idleRescan, 0, Qt::AlignHCenter);
        v->addSpacing(10);
        m_idlePick = new QPushButton(m_idleView);
        m_idlePick->setObjectName(QStringLiteral("ScanIdlePick"));
        m_idlePick->setProperty("variant", QStringLiteral("outlined"));
        m_idlePick->setMinimumSize(200, 40);
        v->addWidget(m_idlePick, 0, Qt::AlignHCenter);
        v->addStretch(3);
        connect(m_idleRescan, &QPushButton::clicked, this, [this] { _rescanLastFolder(); });
        connect(m_idlePick, &QPushButton::clicked, this, [this] { _pickFolderAndScan(); });
    }
    m_body->addWidget(m_idleView);

    // Results.
    m_resultsView = new QWidget(m_body);
    {
        QWidget* results = centredColumn(m_resultsView, kMaxColumnWidth);
        auto* v = new QVBoxLayout(results);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        m_header = new QLabel(results);
        m_header->setObjectName(QStringLiteral("ScanHeader"));
        m_header->setFont(AppTextStyles::bodySmall());
        m_header->setProperty("muted", true);
        m_header->setContentsMargins(24, 4, 24, 8);
        v->addWidget(m_header);
        m_list = new QScrollArea(results);
        m_list->setObjectName(QStringLiteral("ScanList"));
        m_list->setFrameShape(QFrame::NoFrame);
        // The row holder follows the width of the viewport, so long titles are elided to fit
        // instead of scrolling sideways.
        m_list->setWidgetResizable(true);
        v->addWidget(m_list, 1);
        m_bottomBar = new QWidget(results);
        auto* b = new QHBoxLayout(m_bottomBar);
        b->setContentsMargins(24, 10, 24, 16);
        m_importButton = new QPushButton(m_bottomBar);
        m_importButton->setObjectName(QStringLiteral("ScanImport"));
        m_importButton->setProperty("variant", QStringLiteral("filled"));
        m_importButton->setMinimumHeight(46);
        m_importButton->setFont(AppTextStyles::sized(15, QFont::DemiBold));
        b->addWidget(m_importButton);
        v->addWidget(m_bottomBar);
        connect(m_importButton, &QPushButton::clicked, this, [this] { _importSelected(); });
    }
    m_body->addWidget(m_resultsView);

    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, &BookScanScreen::applyTheme);
    // Has to come after all four views are built, since it and the render() it calls use their
    // widgets without null checks.
    applyTheme();
    // Comes last because the coroutine runs inside the constructor up to its first suspension and
    // ends in render(), which needs the finished widgets.
    _initState();
}

BookScanScreen::~BookScanScreen() = default;

// The order of the tests matters. During an import the results are still filled, so the flag must
// win over them; during a scan they are empty, so without its flag the page would look idle.
BookScanScreen::View BookScanScreen::view() const
{
    if (m_importing)
        return View::importing;
    if (m_scanning)
        return View::scanning;
    if (m_results.isEmpty())
        return View::idle;
    return View::results;
}

QString BookScanScreen::headerText() const
{
    return m_header->text();
}

void BookScanScreen::applyTheme()
{
    const AppColorScheme& c = ActiveTheme::colors();
    m_back->setIcon(Icons::icon(IconName::chevronLeft, c.onSurface, 22));
    m_rescan->setIcon(Icons::icon(IconName::refresh, c.onSurface, 22));
    m_pick->setIcon(Icons::icon(IconName::file, c.onSurface, 22));
    m_idleIcon->setPixmap(
        Icons::pixmap(IconName::search, withOpacity(c.onSurfaceVariant, 0.7), 56, devicePixelRatioF()));
    m_importButton->setIcon(Icons::icon(IconName::download, c.onPrimary, 20));
    m_importProgress->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: %1; }"
                                                   "QProgressBar::chunk { border-radius: 3px; background: %2; }")
                                        .arg(cssColor(c.surfaceContainerHighest), cssColor(c.primary)));
    m_list->setStyleSheet(thinScrollBarStyle(withOpacity(c.onSurfaceVariant, 0.35)));
    // Rows take their colours when they are built, so a new theme needs new ones. The ticks
    // survive, because they come from m_selected and not from the old boxes.
    rebuildRows();
    render();
}

// Brings the widgets in line with the fields and changes no state, so it can be called after any
// change, however often. It does not add or remove result rows; that is the work of rebuildRows().
void BookScanScreen::render()
{
    const bool busy = m_scanning || m_importing;
    m_rescan->setVisible(!busy && m_lastFolder.has_value());
    m_pick->setVisible(!busy);
    m_back->setEnabled(!m_importing);

    switch (view()) {
    case View::importing:
        m_body->setCurrentWidget(m_importingView);
        m_importText->setText(QStringLiteral("正在导入所选 %1 本").arg(m_total));
        if (m_total <= 0) {
            // A range of 0 to 0 makes QProgressBar show a busy animation instead of a share, which
            // also keeps the division below away from a zero total.
            m_importProgress->setRange(0, 0);
        } else {
            m_importProgress->setRange(0, 1000);
            // Each book counts twice, once for its copy and once for its import, hence the doubled
            // total. With 4 books chosen, all copies done gives 4 / 8 and the value 500; two
            // imports later it is 6 / 8 and 750.
            m_importProgress->setValue(int(std::clamp(double(m_done) / (2.0 * m_total), 0.0, 1.0) * 1000));
        }
        break;
    case View::scanning:
        m_body->setCurrentWidget(m_scanningView);
        m_scanningText->setText(QStringLiteral("正在扫描「") + m_scopeLabel + QStringLiteral("」"));
        m_cancel->setText(m_cancelling ? QStringLiteral("正在取消…") : QStringLiteral("取消"));
        m_cancel->setEnabled(!m_cancelling);
        break;
    case View::idle:
        m_body->setCurrentWidget(m_idleView);
        // Idle covers two cases: no scan has delivered results yet, or the last delivered list was
        // empty. m_scanned tells them apart and is set only by _applyScanResults(), so a first
        // scan that is cancelled or fails leads back to the opening text.
        if (!m_scanned) {
            m_idleTitle->setText(QStringLiteral("扫描本地书籍"));
            m_idleText->setText(
                QStringLiteral("选择一个文件夹（如「下载/Download」），\n列出其中的 EPUB 后勾选导入。"));
            m_idleRescan->setVisible(m_lastFolder.has_value());
            if (m_lastFolder)
                m_idleRescan->setText(QStringLiteral("重扫「") + m_lastFolder->name + QStringLiteral("」"));
            m_idlePick->setText(QStringLiteral("选择文件夹"));
        } else {
            m_idleTitle->setText(QStringLiteral("该文件夹没有 EPUB"));
            m_idleText->setText(QStringLiteral("换一个存放电子书的文件夹，或扫描整个设备"));
            m_idleRescan->setVisible(false);
            m_idlePick->setText(QStringLiteral("换一个文件夹"));
        }
        break;
    case View::results: {
        m_body->setCurrentWidget(m_resultsView);
        m_header->setText(
            BookScanTexts::resultsHeader(int(m_results.size()), int(m_selected.size()), int(m_onShelf.size())));
        // With every result on the shelf already there is nothing to import, and the bar with its
        // button goes away.
        m_bottomBar->setVisible(m_onShelf.size() < m_results.size());
        m_importButton->setText(QStringLiteral("导入所选（%1）").arg(m_selected.size()));
        m_importButton->setEnabled(!m_selected.isEmpty());
        // m_selected is the truth and the boxes follow it. Rows of books on the shelf have no box
        // and are not in m_checks.
        for (auto it = m_checks.cbegin(); it != m_checks.cend(); ++it)
            it.value()->setChecked(m_selected.contains(it.key()));
        break;
    }
    }
}

void BookScanScreen::rebuildRows()
{
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("ScanRows"));
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(12, 0, 12, 12);
    column->setSpacing(2);
    // The boxes in this map belong to the old rows, which are deleted by setWidget() at the end.
    // Clearing it first keeps render() from reaching a dead box.
    m_checks.clear();
    for (const ScannedEpub& entry : std::as_const(m_results)) {
        const bool shelf = m_onShelf.contains(entry.uri);
        auto* row = new ResultRow(entry, shelf, m_selected.contains(entry.uri), holder);
        if (!shelf) {
            const QString uri = entry.uri;
            row->onTap = [this, uri] { _toggle(uri); };
            m_checks.insert(uri, row->box);
        }
        column->addWidget(row);
    }
    column->addStretch(1);
    // The scroll area takes ownership of the new holder and deletes the previous one with its
    // rows.
    m_list->setWidget(holder);
}

QCoro::Task<> BookScanScreen::_initState()
{
    QPointer<BookScanScreen> self(this);
    QSet<QString> titles;
    try {
        // A failure here is logged and leaves the titles empty, so the page still works but treats
        // each scanned book as new. Titles are normalised by the same function that
        // _applyScanResults() uses; both sides must stay alike or the comparison stops matching.
        const QList<Book> books = co_await BookRepository().loadShelfBooks();
        for (const Book& book : books)
            titles.insert(BookRepository::_normalizeTitle(book.title));
    } catch (const std::exception& e) {
        UnifiedLog::warn(
            QStringLiteral("BookScan"), QStringLiteral("loadBooks failed: ") + QString::fromUtf8(e.what()));
    }
    // Left before the shelf's titles came (Esc at once): the scanner went with the page.
    if (!self)
        co_return;
    // Kept in a local until the page is known to be alive, as are the titles: after a co_await the
    // members may be gone.
    std::optional<ScannedFolder> folder;
    try {
        folder = co_await m_scanner.lastFolder();
    } catch (const std::exception& e) {
        UnifiedLog::warn(
            QStringLiteral("BookScan"), QStringLiteral("lastFolder failed: ") + QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return;
    m_shelfTitles = titles;
    // A scan that began meanwhile has the newer folder.
    if (!m_lastFolder)
        m_lastFolder = folder;
    m_ready = true;
    render();
    emit initialised();
}

QCoro::Task<> BookScanScreen::_pickFolderAndScan()
{
    QPointer<BookScanScreen> self(this);
    std::optional<ScannedFolder> folder;
    try {
        folder = co_await m_scanner.pickFolder();
    } catch (const MethodChannelError& e) {
        if (self)
            showSnackBar(this, QStringLiteral("无法打开文件夹选择器：") + channelErrorText(e.result()));
        co_return;
    } catch (const std::exception& e) {
        if (self)
            showSnackBar(this, QStringLiteral("无法打开文件夹选择器：") + QString::fromUtf8(e.what()));
        co_return;
    }
    // Without a folder the page simply stays as it was.
    if (!self || !folder)
        co_return;
    // The picker may have been open for a while, so _scan() tests again whether a scan or an
    // import has started since.
    co_await _scan(*folder);
}

QCoro::Task<> BookScanScreen::_rescanLastFolder()
{
    if (!m_lastFolder || m_scanning || m_importing)
        co_return;
    co_await _scan(*m_lastFolder);
}

// The folder is passed by value and so lives in the coroutine's frame. A reference to m_lastFolder
// would dangle if the page were closed while the scan runs.
QCoro::Task<> BookScanScreen::_scan(ScannedFolder folder)
{
    if (m_scanning || m_importing)
        co_return;
    QPointer<BookScanScreen> self(this);
    m_lastFolder = folder;
    m_scanning = true;
    m_cancelling = false;
    m_scopeLabel = folder.name;
    // The old results go before the scan starts, so a scan that fails or is cancelled leaves an
    // empty list and view() falls back to idle.
    m_results.clear();
    m_selected.clear();
    m_onShelf.clear();
    // Rebuilding on the emptied list drops the old rows and their entries in m_checks.
    rebuildRows();
    render();
    try {
        const QList<ScannedEpub> results = co_await m_scanner.scanFolder(folder.key);
        if (self)
            _applyScanResults(results);
    } catch (const MethodChannelError& e) {
        if (self)
            _onScanError(e.result().errorCode(), channelErrorText(e.result()));
    } catch (const std::exception& e) {
        // An answer of the wrong shape: the page still returns to a state it can leave.
        if (self)
            _onScanError(QStringLiteral("ERROR"), QString::fromUtf8(e.what()));
    }
    // Sent after success, failure and cancellation alike, as long as the page still exists.
    if (self)
        emit scanEnded();
}

void BookScanScreen::_applyScanResults(const QList<ScannedEpub>& results)
{
    const QList<ScannedEpub> kept = BookScanTexts::withoutRepeats(results);
    m_onShelf.clear();
    m_selected.clear();
    // Each kept entry lands in exactly one of the two sets, so new books start out ticked and
    // those on the shelf cannot be chosen. Of 5 entries with 2 known titles, 3 are selected and
    // the import button counts 3.
    for (const ScannedEpub& entry : kept) {
        if (m_shelfTitles.contains(BookRepository::_normalizeTitle(entry.title())))
            m_onShelf.insert(entry.uri);
        else
            m_selected.insert(entry.uri);
    }
    // The flag has to drop before render(), or view() would go on answering with the scanning
    // view.
    m_scanning = false;
    m_cancelling = false;
    m_scanned = true;
    m_results = kept;
    rebuildRows();
    render();
}

void BookScanScreen::_onScanError(const QString& code, const QString& message)
{
    m_scanning = false;
    m_cancelling = false;
    render();
    // The user asked for this end, so the page goes back to idle without a message.
    if (code == QLatin1String("CANCELLED"))
        return;
    showSnackBar(this,
        QStringLiteral("扫描失败：") + (message.isEmpty() ? code : message)
            + QStringLiteral("，请重试或换一种扫描方式"));
}

// Only asks the scanner to stop. m_scanning stays true, and the button disabled, until the
// scanFolder() call awaited in _scan() comes back with results or an error.
QCoro::Task<> BookScanScreen::_cancelScan()
{
    if (!m_scanning || m_cancelling)
        co_return;
    m_cancelling = true;
    render();
    co_await m_scanner.cancelScan();
}

void BookScanScreen::_toggle(const QString& uri)
{
    // Refusing books on the shelf keeps m_selected and m_onShelf disjoint. The guard on
    // m_importing holds the selection still while its books are being brought in.
    if (m_importing || m_onShelf.contains(uri))
        return;
    if (m_selected.contains(uri))
        m_selected.remove(uri);
    else
        m_selected.insert(uri);
    render();
}

QCoro::Task<> BookScanScreen::_importSelected()
{
    QList<ScannedEpub> chosen;
    // Walks the results and not the selection, so the chosen books keep the order of the list on
    // screen. The failed titles are later reported in that same order.
    for (const ScannedEpub& entry : std::as_const(m_results))
        if (m_selected.contains(entry.uri))
            chosen.append(entry);
    if (chosen.isEmpty() || m_importing)
        co_return;
    QPointer<BookScanScreen> self(this);
    PageStack* navigator = PageStack::of(this);
    QPointer<QWidget> beneath = navigator;
    m_importing = true;
    m_done = 0;
    m_total = int(chosen.size());
    render();

    QList<BatchImportItem> items;
    QList<int> itemEntries; // each item's place in chosen
    QList<bool> failed(chosen.size(), false);
    QStringList copies;
    for (int i = 0; i < chosen.size(); ++i) {
        const ScannedEpub& entry = chosen[i];
        try {
            const QString path = co_await m_scanner.copyToCache(entry.uri);
            copies.append(path);
            // A scan finds PDFs too: the name keeps its extension, so the import checks and imports
            // each file as what it is, once, on its own thread.
            items.append(BatchImportItem { entry.name, path });
            // Maps an item back to its book, as a failed copy leaves no item. If the second of
            // three books cannot be copied, items holds books 0 and 2 and itemEntries is [0, 2];
            // an invalid item 1 then marks book 2 as failed.
            itemEntries.append(i);
        } catch (const std::exception& e) {
            UnifiedLog::behavior(QStringLiteral("book_import"),
                { .input = nlohmann::ordered_json { { "file", entry.name.toStdString() }, { "source", "scan" } },
                    .error = LogError::from(e) });
            failed[i] = true;
        }
        // A book whose copy failed is counted as well, so the first half of the bar fills whatever
        // the outcome.
        if (self) {
            ++m_done;
            render();
        }
    }

    BatchImportResult result;
    std::optional<QString> importError;
    // If no copy succeeded the import is skipped and the result stays empty; the summary then
    // names every chosen book as failed.
    if (!items.isEmpty()) {
        const int total = m_total;
        std::function<void(int, int)> progress = [self, total](int handled, int) {
            if (!self)
                return;
            // The count continues from the copies instead of starting over, which keeps the bar
            // from jumping back: with 4 books, the first one handled sets m_done to 5. The total
            // is captured by value, so the callback needs the page just for the update.
            self->m_done = total + handled;
            self->render();
        };
        try {
            result = co_await BookRepository().importBooks(items, progress);
        } catch (const std::exception& e) {
            importError = QString::fromUtf8(e.what());
            UnifiedLog::behavior(QStringLiteral("book_import"),
                { .input = nlohmann::ordered_json { { "source", "scan" } }, .error = LogError::from(e) });
        }
    }
    // Placed ahead of the check on the page and of the error path, so the copies go whether the
    // import worked, threw or outlived the page.
    for (const QString& copy : std::as_const(copies))
        removeScanCopy(copy);
    if (!self)
        co_return;
    if (importError) {
        // The page stays usable: the flags go back and the selection is still there to retry.
        m_importing = false;
        m_done = 0;
        m_total = 0;
        render();
        showSnackBar(this, QStringLiteral("导入失败：") + *importError);
        emit importFailed();
        co_return;
    }
    // Files that could not be copied or are no books are named, in the order chosen; other failures
    // are counted.
    for (const int item : std::as_const(result.invalidItems))
        failed[itemEntries.value(item)] = true;
    QStringList failedTitles;
    for (int i = 0; i < chosen.size(); ++i)
        if (failed[i])
            failedTitles.append(chosen[i].title());
    // Invalid files are already among the named titles, so they are taken off the count of other
    // failures: 3 failures with 1 invalid item leave 2 to be counted.
    const QString summary = BookScanTexts::importSummary(int(result.imported.size()), result.skippedTitles,
        failedTitles, int(result.failures.size() - result.invalidItems.size()));
    m_importing = false;
    // Popping may end the page's life, so from here on just locals are used and the summary
    // appears on the stack beneath.
    if (navigator)
        navigator->popPage(this);
    if (beneath)
        showSnackBar(beneath, summary);
}

void BookScanScreen::leave()
{
    // The back button is disabled during an import, but Escape comes here without it, so the test
    // is needed here too. A running scan does not hold the page; its coroutine checks the QPointer
    // when it resumes.
    if (m_importing)
        return;
    if (PageStack* stack = PageStack::of(this))
        stack->popPage(this);
}

void BookScanScreen::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        leave();
        // Returning without the base call leaves the event accepted, so Escape does not travel on
        // to a parent widget, even when leave() refused.
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace veskly
