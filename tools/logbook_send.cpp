// Sends one logbook datagram, as a logbook program does.
//
//   logbook_send [--address A] --port P [--call CALL] [--azimuth AZ] [--payload TEXT]
//
// Without --payload the datagram is "<CALL>CALL</CALL><AZIMUTH>AZ</AZIMUTH>".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Reads arguments as flag and value pairs. An unknown flag sets port to -2, and an even argc means
// a value is missing, so either one prints the usage. For example, "--port 5000" gives argc 3 and
// port 5000.
int main(int argc, char** argv)
{
    std::string address = "127.0.0.1", call, azimuth, payload;
    bool havePayload = false;
    int port = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--address") address = v;
        else if (a == "--port") port = std::atoi(v.c_str());
        else if (a == "--call") call = v;
        else if (a == "--azimuth") azimuth = v;
        else if (a == "--payload") payload = v, havePayload = true;
        else port = -2;
    }
    if (port < 0 || port > 65535 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: logbook_send [--address A] --port P [--call CALL] [--azimuth AZ] [--payload TEXT]\n");
        return 2;
    }
    // Only non-empty fields are added, so with neither --call nor --azimuth an empty datagram is
    // sent. The same happens with --payload "".
    if (!havePayload) {
        if (!call.empty()) payload += "<CALL>" + call + "</CALL>";
        if (!azimuth.empty()) payload += "<AZIMUTH>" + azimuth + "</AZIMUTH>";
    }
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    // Only numeric IPv4 addresses are taken. Host names are refused.
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
        std::fprintf(stderr, "logbook_send: not an IPv4 address: %s\n", address.c_str());
        return 2;
    }
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0 || sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        std::perror("logbook_send");
        return 1;
    }
    close(s);
    return 0;
}
