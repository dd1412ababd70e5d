// repair-history-host: a stand-in for the repair history API host, so that the client can be
// run and tested on any machine.

#include "HostServer.h"
#include "HostTls.h"
#include "QueryService.h"
#include "RepairData.h"
#include "SignalWatcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>
#include <optional>
#include <sys/resource.h>

namespace {

// The exit status for whatever stops the program before it tries to listen: bad options, but also
// a data file or certificate that can't be loaded.
constexpr int BadUsage = 2;
// Read from the environment because a password given as an option would show in process listings.
const char* const PasswordVariable = "REPAIR_HISTORY_HOST_PASSWORD";

const char* const Usage =
    "Usage: repair-history-host [options]\n"
    "Stand-in for the repair history API host: answers the client's HTTP POST requests\n"
    "with sample repair orders.\n"
    "\n"
    "Options:\n"
    "  --listen ADDRESS   IPv4 or IPv6 address to listen on (default 127.0.0.1);\n"
    "                     :: answers IPv4 and IPv6 clients\n"
    "  --port N           TCP port, 0 for any free port (default 10224)\n"
    "  --data FILE        repair orders to serve (default: the built-in sample orders)\n"
    "  --product NAME     product accepted at log-in (default VQUNA97)\n"
    "  --server NAME      server accepted at log-in (default TEST1)\n"
    "  --timeout MS       time a client has for its whole request, a TLS handshake\n"
    "                     included (default 30000)\n"
    "  --handshake-timeout MS\n"
    "                     time a TLS client has for its handshake (default 10000)\n"
    "  --max-connections N\n"
    "                     connections served at once; more wait to be accepted (default 1000);\n"
    "                     those in their TLS handshake may take three quarters of them\n"
    "  --max-buffered-mb N\n"
    "                     MiB of unfinished requests held across all connections;\n"
    "                     a request that would pass it is answered 503 (default 64)\n"
    "  --tls-cert FILE    serve TLS only (1.2 or newer), with this PEM certificate (chain)\n"
    "  --tls-key FILE     and this PEM private key, which others must not be able to read\n"
    "  --help             show this help\n"
    "\n"
    "The accepted password comes from the environment variable REPAIR_HISTORY_HOST_PASSWORD\n"
    "(default: the client's default password). One line per request goes to standard error.\n";

// Returns the exit status, so main can report and leave in a single return statement.
int Refuse(const QString& message) {
    std::fprintf(stderr, "repair-history-host: %s\n", qUtf8Printable(message));
    return BadUsage;
}

// Both bounds are inclusive. Text such as "12x" or an empty string fails in toInt, while 65536 as
// a port converts but fails the range. The value is overwritten even on failure, so it may be used
// only after true.
bool ParseNumber(const QString& text, int low, int high, int& value) {
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= low && value <= high;
}

// Every connection takes a descriptor, and the usual soft limit (1024) is far below what
// the hard limit allows.
void RaiseDescriptorLimit() {
    rlimit limit{};
    // A process may raise its soft limit up to the hard one without privileges. If either call
    // fails, the program goes on with the limit it has.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

// Settles everything that can be refused (options, data, TLS files) before it opens a port, then
// runs the event loop. Exit status 0 means help, 2 a refused start and 1 a failed listen;
// otherwise it is the status of the event loop.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    // Makes -port mean --port; by default Qt would read it as the short options p, o, r and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The descriptions stay empty because the help text is printed from Usage, so a new option
    // must be added there by hand. The value name is what makes an option take a value; help has
    // none and is a plain flag.
    const QCommandLineOption listenOption(QStringLiteral("listen"), QString(),
                                          QStringLiteral("ADDRESS"));
    const QCommandLineOption portOption(QStringLiteral("port"), QString(), QStringLiteral("N"));
    const QCommandLineOption dataOption(QStringLiteral("data"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption productOption(QStringLiteral("product"), QString(),
                                           QStringLiteral("NAME"));
    const QCommandLineOption serverOption(QStringLiteral("server"), QString(),
                                          QStringLiteral("NAME"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"), QString(),
                                           QStringLiteral("MS"));
    const QCommandLineOption handshakeTimeoutOption(QStringLiteral("handshake-timeout"), QString(),
                                                    QStringLiteral("MS"));
    const QCommandLineOption maxConnectionsOption(QStringLiteral("max-connections"), QString(),
                                                  QStringLiteral("N"));
    const QCommandLineOption maxBufferedOption(QStringLiteral("max-buffered-mb"), QString(),
                                               QStringLiteral("N"));
    const QCommandLineOption tlsCertOption(QStringLiteral("tls-cert"), QString(),
                                           QStringLiteral("FILE"));
    const QCommandLineOption tlsKeyOption(QStringLiteral("tls-key"), QString(),
                                          QStringLiteral("FILE"));
    const QCommandLineOption helpOption(QStringLiteral("help"));
    parser.addOptions({listenOption, portOption, dataOption, productOption, serverOption,
                       timeoutOption, maxConnectionsOption, maxBufferedOption, tlsCertOption,
                       tlsKeyOption, handshakeTimeoutOption, helpOption});

    // parse() reports errors through its result, whereas process() would print and exit by itself
    // with a status of its own.
    if (!parser.parse(QCoreApplication::arguments()))
        return Refuse(parser.errorText() + QStringLiteral(" (see --help)"));
    // Comes before the check for stray arguments, so --help still works beside one. An unknown
    // option has already been refused above.
    if (parser.isSet(helpOption)) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return Refuse(QStringLiteral("unexpected argument '%1' (see --help)")
                          .arg(parser.positionalArguments().first()));

    // This loopback address stands unless --listen is given.
    QHostAddress address(QHostAddress::LocalHost);
    // "[::1]" has 5 characters, and the middle 3 give "::1". A bare "[]" is too short to be
    // stripped and is then refused as no address. The message quotes the text as the user typed
    // it, brackets included.
    QString listen = parser.value(listenOption);
    // An IPv6 address may come in brackets, as in a URI.
    if (listen.size() > 2 && listen.startsWith(u'[') && listen.endsWith(u']'))
        listen = listen.mid(1, listen.size() - 2);
    if (parser.isSet(listenOption) && !address.setAddress(listen))
        return Refuse(
            QStringLiteral("--listen: '%1' is not an IP address").arg(parser.value(listenOption)));
    // Kept as an int so that 65536 or -1 can be seen and refused before the value is narrowed to
    // 16 bits for Listen.
    int port = 10224;
    if (parser.isSet(portOption) && !ParseNumber(parser.value(portOption), 0, 65535, port))
        return Refuse(QStringLiteral("--port: '%1' is not a port number 0 to 65535")
                          .arg(parser.value(portOption)));
    // The defaults of HostLimits stay in force for each option not given; ParseNumber writes
    // accepted values straight into the fields.
    HostLimits limits;
    if (parser.isSet(timeoutOption) &&
        !ParseNumber(parser.value(timeoutOption), 1, 3600 * 1000, limits.TimeoutMs))
        return Refuse(QStringLiteral("--timeout: '%1' is not a number of milliseconds 1 to "
                                     "3600000")
                          .arg(parser.value(timeoutOption)));
    if (parser.isSet(handshakeTimeoutOption) &&
        !ParseNumber(parser.value(handshakeTimeoutOption), 1, 3600 * 1000,
                     limits.HandshakeTimeoutMs))
        return Refuse(QStringLiteral("--handshake-timeout: '%1' is not a number of milliseconds 1 "
                                     "to 3600000")
                          .arg(parser.value(handshakeTimeoutOption)));
    if (parser.isSet(maxConnectionsOption) &&
        !ParseNumber(parser.value(maxConnectionsOption), 1, 1000000, limits.MaxConnections))
        return Refuse(QStringLiteral("--max-connections: '%1' is not a number 1 to 1000000")
                          .arg(parser.value(maxConnectionsOption)));
    if (parser.isSet(maxBufferedOption)) {
        int megabytes = 0;
        if (!ParseNumber(parser.value(maxBufferedOption), 1, 1024 * 1024, megabytes))
            return Refuse(QStringLiteral("--max-buffered-mb: '%1' is not a number 1 to 1048576")
                              .arg(parser.value(maxBufferedOption)));
        // Widened before multiplying: the largest accepted value, 1048576 MiB, is 2^40 bytes and
        // would overflow an int.
        limits.MaxBufferedBytes = qint64(megabytes) * 1024 * 1024;
    }

    // As with the limits, the built-in defaults hold until replaced. What counts is whether an
    // option or the variable is set, so an empty value replaces the default too.
    Credentials credentials;
    if (parser.isSet(productOption))
        credentials.Product = parser.value(productOption);
    if (parser.isSet(serverOption))
        credentials.Server = parser.value(serverOption);
    if (qEnvironmentVariableIsSet(PasswordVariable))
        credentials.Password = qEnvironmentVariable(PasswordVariable);

    // A path starting with ":/" is a Qt resource inside the program, so the sample orders need no
    // file on disk.
    const QString dataFile = parser.isSet(dataOption) ? parser.value(dataOption)
                                                      : QStringLiteral(":/data/repair-orders.xml");
    // Reached with --data "", which is refused rather than taken as a wish for the sample orders.
    if (dataFile.isEmpty())
        return Refuse(QStringLiteral("--data: no file name given"));
    RepairData data;
    QString error;
    if (!data.Load(dataFile, error))
        return Refuse(error);

    // Stays empty for plain TCP; having a value is what switches TLS on below and adds the note to
    // the listening line.
    std::optional<QSslConfiguration> tls;
    // True when exactly one of the two was given.
    if (parser.isSet(tlsCertOption) != parser.isSet(tlsKeyOption))
        return Refuse(QStringLiteral("--tls-cert and --tls-key go together (see --help)"));
    if (parser.isSet(tlsCertOption)) {
        QSslConfiguration configuration;
        if (!LoadTlsConfiguration(parser.value(tlsCertOption), parser.value(tlsKeyOption),
                                  configuration, error))
            return Refuse(error);
        tls = configuration;
    }

    RaiseDescriptorLimit();
    // Needs the application object, which must exist before a socket notifier is made. A signal
    // that comes before the event loop runs isn't lost: its byte waits in the socket until the
    // notifier is served.
    SignalWatcher signalWatcher;
    // The orders are moved into the service, so data must not be used from here on.
    HostServer server(QueryService(credentials, std::move(data)), limits);
    // Done before Listen, so the TLS settings are in place when the port opens.
    if (tls)
        server.ServeTls(*tls);
    // The cast loses nothing, as the port was checked to lie between 0 and 65535.
    if (!server.Listen(address, static_cast<quint16>(port), error)) {
        std::fprintf(stderr, "repair-history-host: cannot listen on %s port %d: %s\n",
                     qUtf8Printable(address.toString()), port, qUtf8Printable(error));
        return 1;
    }
    // Prints the server's own port, not the option: with --port 0 the system picks one, and this
    // line is where the user learns it.
    std::fprintf(stderr, "repair-history-host: listening on %s port %u%s\n",
                 qUtf8Printable(address.toString()), unsigned(server.Port()),
                 tls ? " (TLS only)" : "");
    // Pushes the line out before the event loop blocks, for whoever waits for it to know that the
    // host is up.
    std::fflush(stderr);

    // Runs until something calls quit, as the signal watcher does on SIGTERM and SIGINT; a stop
    // that way gives status 0.
    const int status = app.exec();
    std::fprintf(stderr, "repair-history-host: stopped\n");
    return status;
}
