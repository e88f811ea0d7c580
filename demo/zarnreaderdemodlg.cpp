#include "demo/zarnreaderdemodlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <algorithm>
#include <cstring>

#include "ZarnReaderAPI.h"
#include "demo/aboutdlg.h"
#include "demo/core/Csv.h"
#include "demo/core/Gs1Text.h"
#include "demo/core/ReaderRules.h"
#include "demo/core/TimeText.h"
#include "demo/demohost.h"
#include "demo/dlgconf.h"
#include "demo/dlgcustom.h"
#include "demo/dlgwrite.h"
#include "demo/rateplot.h"
#include "demo/resulttext.h"
#include "demo/taglistmodel.h"
#include "ui_zarnreaderdemodlg.h"

QString g_strConnect;
uint32_t g_nTagCount = 0;
uint32_t g_dwStartTick = 0;

namespace {

// The dialog whose host shows TestCallback's message (GUI thread only).
ZarnReaderDemoDlg* g_pDlg = nullptr;

int32_t ZR_CALL TestCallback(ZR_TAG* tag) {
    // Runs synchronously on the GUI thread inside ZRTestCallBack.
    if (tag == nullptr || g_pDlg == nullptr) return 0;
    const size_t n = strnlen(tag->connectString, sizeof tag->connectString);
    g_pDlg->Host().ShowMessage(g_pDlg,
                               QString::fromLatin1(tag->connectString, static_cast<qsizetype>(n)));
    return 1;
}

// Where the window size and the column widths are remembered.
const QString kSettingsOrganization = QStringLiteral("Zarn");
const QString kSettingsApplication = QStringLiteral("ZarnReaderDemo");
const QString kGeometryKey = QStringLiteral("window/geometry");
const QString kHeaderKey = QStringLiteral("list/header");
const QString kLastConnectKey = QStringLiteral("connect/last");
const QString kLastTransportKey = QStringLiteral("connect/transport");

}  // namespace

QIcon ZarnAppIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x1F, 0x5F, 0xA8));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(4, 4, 56, 56, 10, 10);
    p.setPen(QPen(Qt::white, 4));
    p.setBrush(Qt::NoBrush);
    for (int r : {10, 20, 30}) p.drawArc(QRectF(18 - r, 46 - r, 2 * r, 2 * r), 0, 90 * 16);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(18, 46), 4, 4);
    p.end();
    return QIcon(pixmap);
}

ZarnReaderDemoDlg::ZarnReaderDemoDlg(QWidget* parent)
    : QDialog(parent),
      ui(new Ui::ZarnReaderDemoDlg),
      m_host(&DemoHost::Default()),
      m_model(new TagListModel(this)),
      m_filter(new TagFilterModel(this)),
      m_menuTags(new QMenu(this)),
      m_actionWriteTag(new QAction(tr("WriteTag"), this)) {
    ui->setupUi(this);
    resize(kDefaultWidth, kDefaultHeight);
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setSizeGripEnabled(true);
    for (int i = 0; i < kAntennas; ++i) {
        m_checkAnt[i] = findChild<QCheckBox*>(QStringLiteral("m_checkAnt%1").arg(i + 1));
        Q_ASSERT(m_checkAnt[i]);
    }
    m_menuTags->setObjectName(QStringLiteral("m_menuTags"));
    m_menuTags->setTitle(QStringLiteral("index"));
    m_actionWriteTag->setObjectName(QStringLiteral("m_actionWriteTag"));
    m_menuTags->addAction(m_actionWriteTag);
    BuildMenusAndStatusBar();
    m_timer.setObjectName(QStringLiteral("m_timer"));
    m_flushTimer.setSingleShot(true);
    m_linkTimer.setObjectName(QStringLiteral("m_linkTimer"));
    g_pDlg = this;

    setWindowIcon(ZarnAppIcon());
    m_filter->setSourceModel(m_model);
    ui->m_listTags->setModel(m_filter);
    ui->m_listTags->setTextElideMode(Qt::ElideMiddle);
    // Fixed row heights keep a list of many thousand rows cheap to lay out.
    QHeaderView* rows = ui->m_listTags->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView* columns = ui->m_listTags->horizontalHeader();
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A click on a heading sorts by it; until then the rows keep the order
    // the tags were first seen in.
    columns->setSortIndicator(-1, Qt::AscendingOrder);
    ui->m_listTags->setSortingEnabled(true);
    // The GS1 name is the model's (and the CSV's) last column, so that
    // readers of the CSV keep their columns; on screen it stands beside the
    // EPC it names.
    columns->moveSection(columns->visualIndex(TagListModel::kGs1), TagListModel::kEPC + 1);
    DefaultColumnWidths();
    for (QCheckBox* box : m_checkAnt) box->setChecked(false);
    m_checkAnt[0]->setChecked(true);
    AddConnectString(QStringLiteral("192.168.1.116:9090"), kTcp, false);
    AddConnectString(QStringLiteral("/dev/ttyUSB0:115200"), kSerial, false);
    AddConnectString(QStringLiteral("UHF READER"), kUsb, false);
    ui->m_comboConnect->setCurrentIndex(0);
    g_nTagCount = 0;
    m_bReading = false;
    m_timer.start(1000);
    ui->m_radioSingle->setChecked(false);
    ui->m_radioCircle->setChecked(true);
    UpdateButtons();
    UpdateTagCount();

    ConnectSignals();
}

ZarnReaderDemoDlg::~ZarnReaderDemoDlg() {
    SaveLayout();
    if (g_pDlg == this) g_pDlg = nullptr;
}

void ZarnReaderDemoDlg::ConnectSignals() {
    connect(ui->m_btnConnect, &QPushButton::clicked, this, &ZarnReaderDemoDlg::OnConnect);
    connect(ui->m_btnDisconnect, &QPushButton::clicked, this, &ZarnReaderDemoDlg::OnDisconnect);
    connect(ui->m_btnReadEPC, &QPushButton::clicked, this, &ZarnReaderDemoDlg::OnReadEPC);
    connect(ui->m_btnReadTID, &QPushButton::clicked, this, &ZarnReaderDemoDlg::OnReadTID);
    connect(ui->m_btnCustomRead, &QPushButton::clicked, this, &ZarnReaderDemoDlg::OnCustomRead);
    connect(ui->m_btnStop, &QPushButton::clicked, this, &ZarnReaderDemoDlg::OnStop);
    connect(ui->m_btnConfig, &QPushButton::clicked, this, &ZarnReaderDemoDlg::OnConfig);
    connect(ui->m_btnReaderVersion, &QPushButton::clicked, this,
            &ZarnReaderDemoDlg::OnReaderVersion);
    connect(ui->m_btnSN, &QPushButton::clicked, this, &ZarnReaderDemoDlg::OnSN);
    connect(ui->m_btnMAC, &QPushButton::clicked, this, &ZarnReaderDemoDlg::OnMAC);
    connect(ui->m_btnBaseband, &QPushButton::clicked, this, &ZarnReaderDemoDlg::OnBaseband);
    connect(ui->m_btnTestDll, &QPushButton::clicked, this, &ZarnReaderDemoDlg::OnTestDllCalls);
    connect(ui->m_btnTestCallback, &QPushButton::clicked, this,
            &ZarnReaderDemoDlg::OnTestDllCallback);
    connect(ui->m_btnExportCsv, &QPushButton::clicked, this, &ZarnReaderDemoDlg::OnExportCsv);
    connect(ui->m_btnClear, &QPushButton::clicked, this, &ZarnReaderDemoDlg::OnClear);
    connect(ui->m_btnClose, &QPushButton::clicked, this, &ZarnReaderDemoDlg::reject);
    connect(ui->m_editFilter, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_filter->SetFilterText(text);
        UpdateTagCount();
    });
    connect(ui->m_listTags, &QWidget::customContextMenuRequested, this,
            &ZarnReaderDemoDlg::ShowListMenu);
    connect(m_actionWriteTag, &QAction::triggered, this, &ZarnReaderDemoDlg::OnWriteTag);
    connect(m_btnWrite, &QPushButton::clicked, this, &ZarnReaderDemoDlg::OnWriteTag);
    connect(ui->m_listTags->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ZarnReaderDemoDlg::UpdateButtons);
    connect(&m_timer, &QTimer::timeout, this, &ZarnReaderDemoDlg::OnTimer);
    connect(&m_linkTimer, &QTimer::timeout, this, &ZarnReaderDemoDlg::OnLinkCheck);
    connect(&m_flushTimer, &QTimer::timeout, this, [this] {
        if (!ApplyReports(kApplyBudgetMs)) m_flushTimer.start(0);  // the rest after a turn
    });
    // Queued: TagCallback posts on the library's callback thread. Reports
    // of a connection from before this dialog are not its own.
    TagReportBridge::Instance().Clear();
    connect(&TagReportBridge::Instance(), &TagReportBridge::ReportsPending, this,
            &ZarnReaderDemoDlg::TakeReports, Qt::QueuedConnection);
    auto* about = new QShortcut(QKeySequence::HelpContents, this);
    connect(about, &QShortcut::activated, this, &ZarnReaderDemoDlg::OnAbout);
}

void ZarnReaderDemoDlg::SetHost(DemoHost* host) {
    m_host = host ? host : &DemoHost::Default();
}

RatePlot& ZarnReaderDemoDlg::RatePlotWidget() const {
    return *ui->m_ratePlot;
}

void ZarnReaderDemoDlg::AddConnectString(const QString& text, Transport transport, bool first) {
    if (first) {
        ui->m_comboConnect->insertItem(0, text, static_cast<int>(transport));
        ui->m_comboConnect->setCurrentIndex(0);
    } else {
        ui->m_comboConnect->addItem(text, static_cast<int>(transport));
    }
}

void ZarnReaderDemoDlg::UpdateButtons() {
    // A control is enabled only when it can work: the reader's buttons need
    // a connection, Stop a running read, Write a tag row while no read runs.
    const bool connected = IsConnected();
    ui->m_btnConnect->setEnabled(!connected);
    ui->m_btnDisconnect->setEnabled(connected);
    ui->m_btnConfig->setEnabled(connected && !m_bReading);
    for (QPushButton* read : {ui->m_btnReadEPC, ui->m_btnReadTID, ui->m_btnCustomRead})
        read->setEnabled(connected && !m_bReading);
    ui->m_btnStop->setEnabled(connected && m_bReading);
    for (QPushButton* query :
         {ui->m_btnReaderVersion, ui->m_btnSN, ui->m_btnMAC, ui->m_btnBaseband})
        query->setEnabled(connected);
    const bool write = connected && !m_bReading && !SelectedEpc().isEmpty();
    m_btnWrite->setEnabled(write);
    m_actionWriteTag->setEnabled(write);
}

void ZarnReaderDemoDlg::SetConnected(bool connected) {
    ui->m_staticConnState->setText(connected ? tr("Connected.") : tr("Not connected!"));
    if (connected) {
        m_linkTimer.start(kLinkCheckMs);
    } else {
        m_linkTimer.stop();
        m_bReading = false;
        m_verify = {};
        ApplyAntennasPresent(~0u);
    }
    UpdateButtons();
}

void ZarnReaderDemoDlg::ApplyAntennasPresent(uint32_t mask) {
    // Antennas the reader does not have cannot be chosen; when none of the
    // ticked ones is left, the first antenna it has is.
    bool anyTicked = false;
    for (int i = 0; i < kAntennas; ++i) {
        const bool present = (mask >> i & 1u) != 0;
        m_checkAnt[i]->setEnabled(present);
        m_checkAnt[i]->setToolTip(present ? QString()
                                          : tr("The reader has no antenna %1").arg(i + 1));
        if (!present) m_checkAnt[i]->setChecked(false);
        anyTicked = anyTicked || m_checkAnt[i]->isChecked();
    }
    if (anyTicked) return;
    for (int i = 0; i < kAntennas; ++i) {
        if (mask >> i & 1u) {
            m_checkAnt[i]->setChecked(true);
            return;
        }
    }
}

QString ZarnReaderDemoDlg::SelectedEpc() const {
    const int row = SelectedRow();
    return row < 0 ? QString() : QString::fromStdString(m_model->RowAt(row).epc);
}

int ZarnReaderDemoDlg::SelectedRow() const {
    const QModelIndexList selected = ui->m_listTags->selectionModel()->selectedRows();
    if (selected.isEmpty()) return -1;
    // The view shows the rows sorted and filtered: back to the list's row.
    const QModelIndex source = m_filter->mapToSource(selected.first());
    return source.isValid() ? source.row() : -1;
}

void ZarnReaderDemoDlg::BuildMenusAndStatusBar() {
    // Write beside the read buttons, as in the menu and the list's own menu.
    m_btnWrite = new QPushButton(tr("Write"), this);
    m_btnWrite->setObjectName(QStringLiteral("m_btnWrite"));
    m_btnWrite->setAutoDefault(false);
    m_btnWrite->setToolTip(
        tr("Write the selected tag (also from the Tags menu and a right click)"));
    if (auto* row = findChild<QHBoxLayout*>(QStringLiteral("readButtons")))
        row->addWidget(m_btnWrite);

    // A menu bar: the dialog's commands, the list's columns, About.
    auto* bar = new QMenuBar(this);
    bar->setObjectName(QStringLiteral("m_menuBar"));
    QMenu* tags = bar->addMenu(tr("&Tags"));
    tags->setObjectName(QStringLiteral("m_menuTagsBar"));
    tags->addAction(m_actionWriteTag);
    connect(tags->addAction(tr("Export CSV...")), &QAction::triggered, this,
            &ZarnReaderDemoDlg::OnExportCsv);
    connect(tags->addAction(tr("Clear")), &QAction::triggered, this, &ZarnReaderDemoDlg::OnClear);
    m_menuColumns = bar->addMenu(tr("&Columns"));
    m_menuColumns->setObjectName(QStringLiteral("m_menuColumns"));
    for (int c = 0; c < TagListModel::kColumns; ++c) {
        QAction* action =
            m_menuColumns->addAction(QString::fromLatin1(zarn::demo::ColumnHeading(c)));
        action->setCheckable(true);
        connect(action, &QAction::toggled, this, [this, c](bool shown) {
            if (m_updatingColumns) return;
            m_columnChosen[c] = true;  // the user's choice holds from now on
            ui->m_listTags->setColumnHidden(c, !shown);
            if (shown) ui->m_listTags->resizeColumnToContents(c);
        });
    }
    QMenu* help = bar->addMenu(tr("&Help"));
    connect(help->addAction(tr("About ZarnReaderDemo(&A)...")), &QAction::triggered, this,
            &ZarnReaderDemoDlg::OnAbout);
    layout()->setMenuBar(bar);

    // The list's headings offer the same column menu.
    QHeaderView* header = ui->m_listTags->horizontalHeader();
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this,
            [this, header](const QPoint& pos) { m_menuColumns->popup(header->mapToGlobal(pos)); });
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int) {
        // Widened by hand (a drag on the heading): left as it is from then on.
        if (!m_updatingColumns && column >= 0 && column < TagListModel::kColumns &&
            (QApplication::mouseButtons() & Qt::LeftButton))
            m_columnSized[column] = true;
    });

    // A status bar for the texts that change, each in a place of its own,
    // so that nothing shifts the layout as they change.
    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("m_statusBar"));
    status->setSizeGripEnabled(false);
    ui->m_staticStatus->setWordWrap(false);
    ui->m_staticStatus->setMinimumWidth(0);
    ui->m_staticStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->addWidget(ui->m_staticStatus, 1);
    const QFontMetrics metrics = fontMetrics();
    auto fixed = [&](QLabel* label, const QString& widest) {
        label->setMinimumWidth(metrics.horizontalAdvance(widest) + 12);
        status->addPermanentWidget(label);
    };
    fixed(ui->m_staticTagCount, QStringLiteral("Tags: 10000 (10000 shown)"));
    fixed(ui->m_staticTime, QStringLiteral("Time: 999 min 59 s"));
    fixed(ui->m_staticRate, QStringLiteral("Rate: 9999 reads/s"));
    fixed(ui->m_staticConnState, QStringLiteral("Not connected!"));
    layout()->addWidget(status);
}

bool ZarnReaderDemoDlg::MemoryColumn(int column) {
    return column <= TagListModel::kPWD || column == TagListModel::kGs1;
}

int ZarnReaderDemoDlg::ContentWidth(int column) const {
    // The cells' width or the heading's text, whichever is wider, with a
    // small margin: the header's own size hint keeps room for a sort arrow
    // on every column, which at 800 pixels pushed the time out of view.
    const QAbstractItemView* view = ui->m_listTags;
    const int cells = view->sizeHintForColumn(column);
    const QString heading = QString::fromLatin1(zarn::demo::ColumnHeading(column));
    const int title =
        ui->m_listTags->horizontalHeader()->fontMetrics().horizontalAdvance(heading) + 14;
    return std::max(cells, title);
}

void ZarnReaderDemoDlg::UpdateColumns() {
    // Empty columns are hidden until they get data (the column menu shows
    // any of them), and columns fit their content unless resized by hand.
    // When the content is wider than the list, the memory columns (EPC,
    // TID, user, reserved, and the GS1 name of the EPC) give up width,
    // elided in the middle with the whole text as the tool tip, so the
    // numbers and the time stay in view.
    m_updatingColumns = true;
    const zarn::demo::TagTable& table = m_model->Table();
    const bool rows = table.Size() > 0;
    QList<QAction*> actions = m_menuColumns->actions();
    int widths[TagListModel::kColumns] = {};
    int fixed = 0, memory = 0;
    for (int c = 0; c < TagListModel::kColumns; ++c) {
        if (!m_columnChosen[c]) {
            // Before the first read every heading shows, so the list says
            // what it will hold.
            const bool shown = !rows || table.ColumnFilled(c);
            ui->m_listTags->setColumnHidden(c, !shown);
        }
        actions[c]->setChecked(!ui->m_listTags->isColumnHidden(c));
        if (ui->m_listTags->isColumnHidden(c)) continue;
        widths[c] = rows && !m_columnSized[c] ? ContentWidth(c) : ui->m_listTags->columnWidth(c);
        // The first-seen column may scroll; the latest time should not.
        if (MemoryColumn(c) && !m_columnSized[c])
            memory += widths[c];
        else if (c <= TagListModel::kTime)
            fixed += widths[c];
    }
    if (rows) {
        // Room as if the vertical scroll bar showed: it comes with the rows.
        const int room = ui->m_listTags->width() - 2 * ui->m_listTags->frameWidth() -
                         ui->m_listTags->verticalScrollBar()->sizeHint().width() - fixed - 4;
        const int least = fontMetrics().horizontalAdvance(QStringLiteral("E280…C3D4")) + 12;
        for (int c = 0; c < TagListModel::kColumns; ++c) {
            if (m_columnSized[c] || ui->m_listTags->isColumnHidden(c)) continue;
            int width = widths[c];
            if (MemoryColumn(c) && memory > room && memory > 0)
                width = std::max(least, static_cast<int>(static_cast<long long>(width) *
                                                         std::max(room, 0) / memory));
            ui->m_listTags->setColumnWidth(c, width);
        }
    }
    m_updatingColumns = false;
}

void ZarnReaderDemoDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (m_menuColumns != nullptr) UpdateColumns();
}

// ---- layout: size and column widths

void ZarnReaderDemoDlg::DefaultColumnWidths() {
    // Room for a 96-bit EPC or TID (24 hex digits), 3 words of user data,
    // 4 reserved words (the passwords), the numbers and a reader time
    // stamp, so that every column shows at the default window size; longer
    // data shows in full as the cell's tool tip, and a column can be
    // widened by hand.
    const QFontMetrics metrics = ui->m_listTags->fontMetrics();
    auto text = [&](const QString& sample) { return metrics.horizontalAdvance(sample) + 12; };
    const QString hex = QStringLiteral("E28011302B9C4D1E5F60A7B8");
    int widths[TagListModel::kColumns] = {};
    widths[TagListModel::kEPC] = text(hex);
    widths[TagListModel::kTID] = text(hex);
    widths[TagListModel::kUserData] = text(hex.left(12));
    widths[TagListModel::kPWD] = text(hex.left(16));
    widths[TagListModel::kCount] = text(QStringLiteral("Count "));
    widths[TagListModel::kAntenna] = text(QStringLiteral("Antenna"));
    widths[TagListModel::kRssi] = text(QStringLiteral("RSSI"));
    widths[TagListModel::kTime] = text(QStringLiteral("2026-12-31 23:59:59.999"));
    widths[TagListModel::kGs1] = text(QStringLiteral("urn:epc:id:…"));
    for (int c = 0; c < TagListModel::kColumns; ++c) ui->m_listTags->setColumnWidth(c, widths[c]);
}

void ZarnReaderDemoDlg::RememberLayout() {
    m_rememberLayout = true;
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    restoreGeometry(settings.value(kGeometryKey).toByteArray());
    const QByteArray header = settings.value(kHeaderKey).toByteArray();
    if (!header.isEmpty() && !ui->m_listTags->horizontalHeader()->restoreState(header))
        DefaultColumnWidths();
    // The last connection string that connected comes first.
    const QString last = settings.value(kLastConnectKey).toString();
    if (!last.isEmpty()) {
        const int item =
            ui->m_comboConnect->findText(last, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (item >= 0)
            ui->m_comboConnect->setCurrentIndex(item);
        else
            AddConnectString(
                last, static_cast<Transport>(settings.value(kLastTransportKey).toInt()), true);
    }
}

void ZarnReaderDemoDlg::SaveLayout() const {
    if (!m_rememberLayout) return;
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    settings.setValue(kGeometryKey, saveGeometry());
    settings.setValue(kHeaderKey, ui->m_listTags->horizontalHeader()->saveState());
}

// ---- Connect, Disconnect, the link, Stop

void ZarnReaderDemoDlg::OnConnect() {
    const QString text = ui->m_comboConnect->currentText();
    g_strConnect = text;  // kept also when the connection fails
    // An item of the list opens with its own transport; a typed text opens
    // a serial line when it names one ("COM…" or "/dev/…"), else TCP.
    int transport = kTcp;
    const int item = ui->m_comboConnect->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (item >= 0)
        transport = ui->m_comboConnect->itemData(item).toInt();
    else if (text.startsWith(QLatin1String("COM")) || text.startsWith(QLatin1String("/dev/")))
        transport = kSerial;

    const QByteArray key = g_strConnect.toLatin1();
    int32_t result = ZR_ERR_OPEN;
    QString okText;
    switch (transport) {
        case kSerial:
            result = ZROpenSerialConnect(key.constData(), TagCallback);
            okText = tr("COM Connect OK.");
            break;
        case kUsb:
            result = ZROpenUsbConnect(key.constData(), TagCallback);
            okText = tr("USB Connect OK.");
            break;
        default:
            result = ZROpenTcpConnect(key.constData(), TagCallback);
            okText = tr("TCP Connect OK.");
            break;
    }
    if (result != ZR_OK) {
        ui->m_staticStatus->setText(FailureText(tr("Connect failed"), result));
        return;
    }
    ui->m_staticStatus->setText(okText);
    SetConnected(true);
    // The antennas the reader has: the others cannot be chosen.
    int32_t powers[kAntennas];
    if (ZRGetReaderPower(key.constData(), powers, kAntennas) == ZR_OK)
        ApplyAntennasPresent(zarn::demo::AntennasPresent(powers));
    if (m_rememberLayout) {
        QSettings settings(kSettingsOrganization, kSettingsApplication);
        settings.setValue(kLastConnectKey, text);
        settings.setValue(kLastTransportKey, transport);
    }
}

void ZarnReaderDemoDlg::OnDisconnect() {
    const QByteArray key = g_strConnect.toLatin1();
    const int32_t result = ZRCloseConnect(key.constData());
    if (result != ZR_OK) {
        ui->m_staticStatus->setText(FailureText(tr("Disconnected failed"), result));
        return;
    }
    SetConnected(false);
    ui->m_staticStatus->setText(tr("Disconnected OK"));
}

void ZarnReaderDemoDlg::OnLinkCheck() {
    const QByteArray key = g_strConnect.toLatin1();
    int32_t reason = ZR_LINK_REASON_NONE;
    if (ZRGetLinkState(key.constData(), &reason) == ZR_LINK_UP) return;
    // The connection's requests would all fail now: close it, so that
    // Connect can open the same name again.
    ZRCloseConnect(key.constData());
    SetConnected(false);
    // A new connection's rate starts from nothing.
    m_rate.Reset();
    ui->m_staticRate->clear();
    ui->m_staticStatus->setText(tr("Connection lost: %1").arg(LinkReasonText(reason)));
}

void ZarnReaderDemoDlg::OnStop() {
    const QByteArray key = g_strConnect.toLatin1();
    const int32_t result = ZRStopRead(key.constData());
    if (result != ZR_OK) {
        ui->m_staticStatus->setText(FailureText(tr("Stop failed"), result));
        return;
    }
    ui->m_staticStatus->setText(tr("Stop OK"));
    m_bReading = false;
    UpdateButtons();
}

// ---- reads

uint32_t ZarnReaderDemoDlg::ComputeAntennaMask() const {
    bool ticked[kAntennas];
    for (int i = 0; i < kAntennas; ++i) ticked[i] = m_checkAnt[i]->isChecked();
    return zarn::demo::AntennaMask(ticked);
}

void ZarnReaderDemoDlg::SetAntennaMask(uint32_t mask) {
    for (int i = 0; i < kAntennas; ++i) m_checkAnt[i]->setChecked((mask >> i & 1u) != 0);
}

void ZarnReaderDemoDlg::SetContinuous(bool continuous) {
    (continuous ? ui->m_radioCircle : ui->m_radioSingle)->setChecked(true);
}

QString ZarnReaderDemoDlg::StatusText() const {
    return ui->m_staticStatus->text();
}

bool ZarnReaderDemoDlg::IsConnected() const {
    return m_linkTimer.isActive();
}

void ZarnReaderDemoDlg::ClearList() {
    // Reports that arrived before the click belong to the old list.
    FlushReports();
    m_model->Clear();
    UpdateTagCount();
}

void ZarnReaderDemoDlg::OnClear() {
    ClearList();
    UpdateColumns();
    m_rate.Reset();
    RatePlotWidget().Refresh(m_rate, m_host->TickCount());
}

int32_t ZarnReaderDemoDlg::StartRead(int readType, const char* matchText, const int32_t* starts,
                                     const int32_t* lengths, uint32_t count) {
    m_dwAntennaMask = ComputeAntennaMask();
    const int32_t readMode = ui->m_radioSingle->isChecked() ? ZR_READ_SINGLE : ZR_READ_CONTINUOUS;
    const QByteArray key = g_strConnect.toLatin1();
    const int32_t result = ZRReadEPC(key.constData(), m_dwAntennaMask, readMode, readType, nullptr,
                                     matchText, starts, count, lengths, count);
    if (result != ZR_OK) return result;
    // Every read counts afresh: nothing of an earlier read or link is in
    // the rate.
    m_rate.Start(m_host->TickCount());
    ui->m_staticRate->clear();
    if (readMode == ZR_READ_CONTINUOUS) {
        m_bReading = true;
        g_dwStartTick = m_host->TickCount();
        UpdateButtons();
    }
    return result;
}

void ZarnReaderDemoDlg::PlainRead(int readType) {
    ClearList();  // before the call, whatever its outcome
    const bool epc = readType == ZR_READ_EPC;
    const int32_t result = StartRead(readType, nullptr, nullptr, nullptr, 0);
    if (result == ZR_OK)
        ui->m_staticStatus->setText(epc ? tr("Reading EPC...") : tr("Reading TID..."));
    else
        ui->m_staticStatus->setText(
            FailureText(epc ? tr("Read EPC failed") : tr("Read TID failed"), result));
}

void ZarnReaderDemoDlg::OnReadEPC() {
    PlainRead(ZR_READ_EPC);
}
void ZarnReaderDemoDlg::OnReadTID() {
    PlainRead(ZR_READ_EPC_TID);
}

void ZarnReaderDemoDlg::OnCustomRead() {
    CustomReadParams params;
    {
        DlgCustom dialog(this);
        dialog.m_pParams = &params;
        if (m_host->RunModal(dialog) != QDialog::Accepted) return;
    }
    zarn::demo::CustomReadChoice choice;
    choice.readTid = params.bReadTID != 0;
    choice.readUser = params.bReadUser != 0;
    choice.readPwd = params.bReadPWD != 0;
    choice.matchRead = params.bMatchRead != 0;
    choice.readMode = params.nReadMode;
    choice.tidLength = params.nTidLength;
    choice.userStart = params.nUserStart;
    choice.userLength = params.nUserLength;
    choice.pwdStart = params.nPwdStart;
    choice.pwdLength = params.nPwdLength;
    choice.matchType = params.nMatchType;
    choice.matchStart = params.nMatchStart;
    choice.matchContent = params.strMatchContent.toStdString();
    const std::optional<zarn::demo::ReadRequest> request = zarn::demo::BuildCustomRead(choice);
    if (!request) return;  // nothing ticked: no read

    ClearList();
    const int32_t result = StartRead(
        request->readType, request->matchText.empty() ? nullptr : request->matchText.c_str(),
        request->starts, request->lengths, ZR_READ_ARRAY_SIZE);
    if (result == ZR_OK)
        ui->m_staticStatus->setText(tr("Custom Reading..."));
    else
        ui->m_staticStatus->setText(FailureText(tr("Custom Read failed"), result));
}

// ---- tag reports

void ZarnReaderDemoDlg::HandleReport(const TagReport& report) {
    m_pending.push_back(report);
    if (!m_flushTimer.isActive()) m_flushTimer.start(kFlushIntervalMs);
}

void ZarnReaderDemoDlg::TakeReports() {
    QVector<TagReport> taken = TagReportBridge::Instance().TakeAll();
    if (taken.isEmpty()) return;
    if (m_pending.isEmpty())
        m_pending.swap(taken);
    else
        m_pending.append(std::move(taken));
    if (!m_flushTimer.isActive()) m_flushTimer.start(kFlushIntervalMs);
}

void ZarnReaderDemoDlg::FlushReports() {
    m_flushTimer.stop();
    TakeReports();
    m_flushTimer.stop();
    ApplyReports(-1);
}

bool ZarnReaderDemoDlg::ApplyReports(qint64 budgetMs) {
    QElapsedTimer clock;
    clock.start();
    int applied = 0;
    bool finished = true;
    uint32_t perAntenna[256] = {};  // reads of this batch for the rate
    while (m_pendingHead < m_pending.size()) {
        const TagReport& report = m_pending[m_pendingHead++];
        ++applied;
        if (m_verify.active) {
            CheckReadBack(report);
            continue;
        }
        if (report.type == ZR_TAG_READ_END) {
            ui->m_staticStatus->setText(tr("Reading Stopped"));
            g_nTagCount = 0;
        } else {
            m_model->Merge(report);
            ++g_nTagCount;
            ++perAntenna[report.antenna & 0xFF];
        }
        // A flood is applied in slices so that the window keeps painting
        // and answering.
        if (budgetMs >= 0 && (applied & 255) == 0 && clock.elapsed() >= budgetMs) {
            finished = m_pendingHead >= m_pending.size();
            break;
        }
    }
    if (m_pendingHead >= m_pending.size()) {
        m_pending.clear();
        m_pendingHead = 0;
    }
    if (applied == 0) return true;
    const uint32_t now = m_host->TickCount();
    for (int antenna = 0; antenna < 256; ++antenna)
        if (perAntenna[antenna] != 0) m_rate.Add(antenna, perAntenna[antenna], now);
    const int before = m_model->rowCount();
    m_model->Commit();
    if (m_model->rowCount() != before) UpdateColumns();
    UpdateTagCount();
    emit ReportsApplied(applied);
    return finished;
}

void ZarnReaderDemoDlg::UpdateTagCount() {
    const int distinct = m_model->DistinctCount();
    if (m_filter->FilterText().isEmpty())
        ui->m_staticTagCount->setText(tr("Tags: %1").arg(distinct));
    else
        ui->m_staticTagCount->setText(
            tr("Tags: %1 (%2 shown)").arg(distinct).arg(m_filter->rowCount()));
}

// ---- the one-second timer: elapsed time, rate, plot

void ZarnReaderDemoDlg::OnTimer() {
    const uint32_t now = m_host->TickCount();
    RatePlotWidget().Refresh(m_rate, now);
    if (!m_bReading) return;
    // The figure is the mean of the plot's last seconds (RateMeter), so the
    // two agree; in the first second there is nothing to show yet.
    if (now - g_dwStartTick < 1000u) return;
    ui->m_staticTime->setText(QString::fromStdString(zarn::demo::ElapsedText(now - g_dwStartTick)));
    double rate = 0;
    if (m_rate.Rate(now, &rate))
        ui->m_staticRate->setText(QString::fromStdString(zarn::demo::RateText(rate)));
}

// ---- reader information and self-tests

void ZarnReaderDemoDlg::ShowInfo(int32_t result, const QString& success, const QString& failure) {
    m_host->ShowMessage(this, result == ZR_OK ? success : FailureText(failure, result));
}

void ZarnReaderDemoDlg::OnReaderVersion() {
    char version[128] = {};
    char model[128] = {};
    uint32_t runTime = 0;
    const QByteArray key = g_strConnect.toLatin1();
    const int32_t result = ZRGetReaderInfo(key.constData(), version, model, &runTime);
    version[sizeof version - 1] = model[sizeof model - 1] = '\0';
    const QString text = QStringLiteral("Version:%1\nModel:%2\n Runtime:%3S")
                             .arg(QString::fromLatin1(version), QString::fromLatin1(model))
                             .arg(static_cast<int32_t>(runTime))
                             .left(255);
    ShowInfo(result, text, tr("Read version failed"));
}

void ZarnReaderDemoDlg::OnSN() {
    // ZRGetReaderSN may write a whole reply: up to 1024 bytes and the
    // terminator.
    char buffer[1025] = {};
    const QByteArray key = g_strConnect.toLatin1();
    const int32_t result = ZRGetReaderSN(key.constData(), buffer);
    buffer[sizeof buffer - 1] = '\0';
    ShowInfo(result, QString::fromLatin1(buffer), tr("Read SN failed"));
}

void ZarnReaderDemoDlg::OnMAC() {
    char buffer[256] = {};
    const QByteArray key = g_strConnect.toLatin1();
    const int32_t result = ZRGetReaderMAC(key.constData(), buffer);
    buffer[sizeof buffer - 1] = '\0';
    ShowInfo(result, QString::fromLatin1(buffer), tr("Read MAC failed"));
}

void ZarnReaderDemoDlg::OnBaseband() {
    char buffer[256] = {};
    const QByteArray key = g_strConnect.toLatin1();
    const int32_t result = ZRGetBaseBandInfo(key.constData(), buffer);
    buffer[sizeof buffer - 1] = '\0';
    ShowInfo(result, QString::fromLatin1(buffer), tr("Read baseband failed"));
}

void ZarnReaderDemoDlg::OnTestDllCalls() {
    const char* text = ZRTest();
    m_host->ShowMessage(this, QString::fromLatin1(text ? text : ""));
}

void ZarnReaderDemoDlg::OnTestDllCallback() {
    g_pDlg = this;
    ZRTestCallBack(TestCallback);  // result ignored; the callback shows the text
}

// ---- context menu, write, configuration, About

void ZarnReaderDemoDlg::ShowListMenu(const QPoint& pos) {
    m_menuTags->popup(ui->m_listTags->viewport()->mapToGlobal(pos));
}

void ZarnReaderDemoDlg::OnWriteTag() {
    if (m_bReading) return;
    const int row = SelectedRow();
    if (row < 0) return;
    const TagListModel::Row& tag = m_model->RowAt(row);
    if (tag.epc.empty()) return;
    DlgWrite dialog(this);
    dialog.m_strEPC = QString::fromStdString(tag.epc);
    dialog.m_strTID = QString::fromStdString(tag.tid);
    dialog.m_strConnect = g_strConnect;
    dialog.m_dwAntennaMask = m_dwAntennaMask;  // of the last read, not the boxes now
    dialog.Initialize();
    if (m_host->RunModal(dialog) != QDialog::Accepted) return;
    AfterWrite(row, dialog);
}

void ZarnReaderDemoDlg::AfterWrite(int row, const DlgWrite& dialog) {
    // Say what happened, show it in the row, and read the tag back.
    const QString data = dialog.WrittenData().toUpper();
    const bool epc = dialog.WrittenArea() == ZR_AREA_EPC;
    const QString epcNow = epc ? data : dialog.m_strEPC;
    // A GS1 EPC is named by what it is, as the list's GS1 column does.
    const QString gs1 = QString::fromStdString(zarn::demo::Gs1Name(data.toStdString()));
    const QString named = gs1.isEmpty() ? data : tr("%1 (%2)").arg(data, gs1);
    if (epc) {
        m_model->ReplaceEpc(row, data);
        UpdateColumns();  // the new EPC may be the list's first GS1 EPC
    }
    m_verify = {};
    m_verify.epc = epcNow.toStdString();
    m_verify.user = epc ? std::string() : data.toStdString();
    m_verify.written = epc ? tr("Tag written: its EPC is now %1").arg(named)
                           : tr("Tag written: user memory from word 0 is now %1").arg(data);
    FlushReports();
    int32_t starts[ZR_READ_ARRAY_SIZE] = {-1, -1, -1, -1};
    int32_t lengths[ZR_READ_ARRAY_SIZE] = {-1, -1, -1, -1};
    starts[ZR_INDEX_USER] = 0;
    lengths[ZR_INDEX_USER] = static_cast<int32_t>((data.size() + 3) / 4);
    const QByteArray key = g_strConnect.toLatin1();
    const int32_t result =
        epc ? ZRReadEPC(key.constData(), m_dwAntennaMask, ZR_READ_SINGLE, ZR_READ_EPC, nullptr,
                        nullptr, nullptr, 0, nullptr, 0)
            : ZRReadEPC(key.constData(), m_dwAntennaMask, ZR_READ_SINGLE, ZR_READ_EPC_USER, nullptr,
                        nullptr, starts, ZR_READ_ARRAY_SIZE, lengths, ZR_READ_ARRAY_SIZE);
    if (result != ZR_OK) {
        ui->m_staticStatus->setText(m_verify.written + tr("; not read back: ") +
                                    ResultText(result));
        return;
    }
    m_verify.active = true;
    ui->m_staticStatus->setText(m_verify.written + tr("; reading it back..."));
}

void ZarnReaderDemoDlg::CheckReadBack(const TagReport& report) {
    // The read-back's reports only answer the question; the list keeps
    // the rows of the read the user made. Its read end gives the answer.
    if (report.type == ZR_TAG_READ_END) {
        m_verify.active = false;
        ui->m_staticStatus->setText(
            m_verify.written + (m_verify.seen ? tr(", verified by a read-back")
                                              : tr("; the read-back did not see it (out of the "
                                                   "field?)")));
        return;
    }
    const bool sameTag =
        QString::fromStdString(report.epc)
            .compare(QString::fromStdString(m_verify.epc), Qt::CaseInsensitive) == 0;
    const bool sameData =
        m_verify.user.empty() ||
        QString::fromStdString(report.user)
            .startsWith(QString::fromStdString(m_verify.user), Qt::CaseInsensitive);
    if (sameTag && sameData) m_verify.seen = true;
}

void ZarnReaderDemoDlg::OnConfig() {
    if (m_bReading) return;
    DlgConf dialog(this);
    dialog.m_strConnect = g_strConnect;
    connect(&dialog, &DlgConf::AntennasFound, this, &ZarnReaderDemoDlg::ApplyAntennasPresent);
    dialog.Load();  // the reader's values, not empty fields
    m_host->RunModal(dialog);
}

void ZarnReaderDemoDlg::OnAbout() {
    AboutDlg dialog(this);
    m_host->RunModal(dialog);
}

void ZarnReaderDemoDlg::contextMenuEvent(QContextMenuEvent* event) {
    // A right click on the dialog outside the list offers the About box
    // (also on F1), since a dialog window has no menu bar.
    QMenu menu(this);
    connect(menu.addAction(tr("About ZarnReaderDemo(&A)...")), &QAction::triggered, this,
            &ZarnReaderDemoDlg::OnAbout);
    menu.exec(event->globalPos());
}

// ---- Export CSV

bool ZarnReaderDemoDlg::ExportShownCsv(const QString& path, QString* error) {
    FlushReports();
    std::string why;
    if (zarn::demo::SaveCsv(path.toStdString(), m_model->Table(), m_filter->ShownRows(), &why))
        return true;
    if (error) *error = QString::fromStdString(why);
    return false;
}

void ZarnReaderDemoDlg::OnExportCsv() {
    FlushReports();
    const QString path = m_host->SaveFileName(this, QStringLiteral("tags.csv"));
    if (path.isEmpty()) return;
    QString error;
    const bool ok = ExportShownCsv(path, &error);
    m_host->ShowMessage(this, ok ? tr("Exported %1 tags to %2").arg(m_filter->rowCount()).arg(path)
                                 : tr("Export failed: %1").arg(error));
}
