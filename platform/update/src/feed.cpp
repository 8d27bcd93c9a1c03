#include <QStringList>
#include <QXmlStreamReader>

#include <curl/curl.h>

#include <mutex>

#include "velto/update/update.h"

namespace velto::update {

namespace {
constexpr auto kNamespace = "urn:velto:appcast";

QString text(const char* s) { return QString::fromUtf8(s); }
}  // namespace

int compareVersions(const QString& a, const QString& b) {
    const QStringList pa = a.trimmed().split(u'.');
    const QStringList pb = b.trimmed().split(u'.');
    const qsizetype n = std::max(pa.size(), pb.size());
    for (qsizetype i = 0; i < n; ++i) {
        const qulonglong x = i < pa.size() ? pa[i].toULongLong() : 0;
        const qulonglong y = i < pb.size() ? pb[i].toULongLong() : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

ParsedFeed parseFeed(const QByteArray& xml) {
    ParsedFeed feed;
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement() || reader.name() != u"rss") {
        feed.error = reader.hasError() ? QStringLiteral("the feed is not valid XML (%1)").arg(reader.errorString())
                                       : QStringLiteral("the feed is not an RSS document");
        return feed;
    }
    std::optional<FeedItem> item;
    int depth = 1;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (reader.name() == u"item") {
                item = FeedItem{};
            } else if (item && reader.name() == u"link" && reader.namespaceUri().isEmpty()) {
                item->link = QUrl(reader.readElementText().trimmed());
                --depth;
            } else if (item && reader.namespaceUri() == QLatin1String(kNamespace)) {
                if (reader.name() == u"version") {
                    item->version = reader.readElementText().trimmed();
                    --depth;
                } else if (reader.name() == u"displayVersion") {
                    item->displayVersion = reader.readElementText().trimmed();
                    --depth;
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (reader.name() == u"item" && item) {
                if (!item->version.isEmpty()) {
                    if (item->displayVersion.isEmpty()) item->displayVersion = item->version;
                    feed.items.push_back(*item);
                }
                item.reset();
            }
        }
    }
    if (reader.hasError()) {
        feed.items.clear();
        feed.error = QStringLiteral("the feed is not valid XML (%1)").arg(reader.errorString());
    }
    return feed;
}

std::optional<FeedItem> newestAbove(const std::vector<FeedItem>& items, const QString& current) {
    std::optional<FeedItem> best;
    for (const auto& item : items) {
        if (compareVersions(item.version, current) <= 0) continue;
        if (!best || compareVersions(item.version, best->version) > 0) best = item;
    }
    return best;
}

namespace {

struct Transfer {
    QByteArray body;
    long long maxBytes = 0;
    bool oversized = false;
    const std::atomic<bool>* stop = nullptr;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (static_cast<long long>(t->body.size() + n) > t->maxBytes) {
        t->oversized = true;
        return 0;  // aborts the transfer
    }
    t->body.append(data, static_cast<qsizetype>(n));
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->stop && t->stop->load() ? 1 : 0;
}

bool isLoopback(const QUrl& url) { return url.host() == u"127.0.0.1" || url.host() == u"localhost"; }

}  // namespace

FeedResult fetchFeed(const FeedOptions& options, const std::atomic<bool>* stop) {
    FeedResult result;
    const QUrl& url = options.url;
    const bool plainAllowed = options.allowLoopbackHttp && url.scheme() == u"http" && isLoopback(url);
    if (!url.isValid() || (url.scheme() != u"https" && !plainAllowed)) {
        result.error = QStringLiteral("the update feed address must use HTTPS");
        return result;
    }

    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = QStringLiteral("the network library could not start");
        return result;
    }
    Transfer transfer;
    transfer.maxBytes = options.maxBytes;
    transfer.stop = stop;
    const QByteArray urlBytes = url.toEncoded();
    const QByteArray agent = "Velto/" + options.currentVersion.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plainAllowed ? "http" : "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::min(options.timeoutSeconds, 15L));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);

    if (transfer.oversized) {
        result.error = QStringLiteral("the update feed is larger than %1 KiB").arg(options.maxBytes / 1024);
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        result.error = QStringLiteral("the check was cancelled");
    } else if (code != CURLE_OK) {
        result.error = text(curl_easy_strerror(code));
    } else if (status >= 400) {
        result.error = QStringLiteral("the server answered HTTP %1").arg(status);
    } else {
        ParsedFeed feed = parseFeed(transfer.body);
        if (feed.error) {
            result.error = feed.error;
        } else {
            result.update = newestAbove(feed.items, options.currentVersion);
        }
    }
    return result;
}

}  // namespace velto::update
