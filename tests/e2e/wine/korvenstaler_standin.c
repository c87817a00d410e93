/* A Windows stand-in for Korvenstaler, run under Wine by the end-to-end test.
 *
 * It does what the companion does, through the same Windows calls: reads the hand-off file
 * C:\KORVENPLUGIN.CFG, connects with Winsock to the address and port written there, sends sound
 * packets cut and joined the ways TCP senders cut them, and receives the frames of serial bursts.
 *
 * Usage: korvenstaler_standin.exe <serial bytes expected>
 * Standard output, one line each:
 *   handoff <address> <port>       what the hand-off file holds
 *   sent <count>                   packets sent
 *   burst <hex>                    the serial bytes carried by one frame received
 * Exit status: 0 when every expected serial byte arrived in well-formed frames, else the step that
 * failed (see enum failure), after one line "error <what>" on standard error.
 */

#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum failure {
    FAIL_USAGE = 2,
    FAIL_HANDOFF = 3,
    FAIL_CONNECT = 4,
    FAIL_SEND = 5,
    FAIL_RECEIVE = 6,
    FAIL_FRAME = 7,
};

static const unsigned char frame_header[10] = {0xDD, 0xFE, 'Q', 'E', 'L', 'S', 'A', 0x01, 0xFE, 0xDE};
static const char packet_marker[] = "{PAQ_Korvenstaler}";
/* How long the bridge may take to send every expected burst. */
static const DWORD receive_timeout_ms = 20000;

static int fail(int status, const char *what)
{
    fprintf(stderr, "error %s (%lu)\n", what, (unsigned long)GetLastError());
    return status;
}

/* The hand-off file: the address line and the port line, each ended by CR LF. */
static int read_handoff(char *address, size_t address_size, char *port, size_t port_size)
{
    HANDLE file = CreateFileA("C:\\KORVENPLUGIN.CFG", GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 0;
    char text[256];
    DWORD length = 0;
    BOOL read = ReadFile(file, text, sizeof text - 1, &length, NULL);
    CloseHandle(file);
    if (!read) return 0;
    text[length] = '\0';

    char *first_end = strstr(text, "\r\n");
    if (!first_end) return 0;
    char *second = first_end + 2;
    char *second_end = strstr(second, "\r\n");
    if (!second_end || second_end[2] != '\0') return 0;
    *first_end = *second_end = '\0';
    if (strlen(text) >= address_size || strlen(second) >= port_size) return 0;
    strcpy(address, text);
    strcpy(port, second);
    return 1;
}

/* Four upper-case hex digits of the byte sum: zero-padded below four digits, and the first four
 * (high-order) digits when the sum has more. */
static void checksum(const unsigned char *payload, size_t length, char out[5])
{
    long sum = 0;
    for (size_t i = 0; i < length; ++i) sum += payload[i];
    char hex[16];
    snprintf(hex, sizeof hex, "%04lX", sum);
    memcpy(out, hex, 4);
    out[4] = '\0';
}

/* Appends payload, checksum and marker to the buffer; the new length. */
static size_t append_packet(char *buffer, size_t at, const unsigned char *payload, size_t length)
{
    char sum[5];
    checksum(payload, length, sum);
    memcpy(buffer + at, payload, length);
    memcpy(buffer + at + length, sum, 4);
    memcpy(buffer + at + length + 4, packet_marker, sizeof packet_marker - 1);
    return at + length + 4 + sizeof packet_marker - 1;
}

static int send_all(SOCKET s, const char *bytes, size_t length)
{
    while (length > 0) {
        int sent = send(s, bytes, (int)length, 0);
        if (sent <= 0) return 0;
        bytes += sent;
        length -= (size_t)sent;
    }
    return 1;
}

/* Four packets: every byte value, cut across two sends; "AT" CR followed by CR LF; then "hello"
 * and 258 bytes of 255 (a sum beyond four hex digits) together in one send. The serial line must
 * receive the four payloads one after the other. */
static int send_packets(SOCKET s)
{
    unsigned char every_value[256], all_ones[258];
    for (int i = 0; i < 256; ++i) every_value[i] = (unsigned char)i;
    memset(all_ones, 0xFF, sizeof all_ones);

    static char buffer[2048];
    size_t length = append_packet(buffer, 0, every_value, sizeof every_value);
    if (!send_all(s, buffer, 100)) return 0;
    Sleep(300); /* the bridge takes the first piece as an arrival of its own */
    if (!send_all(s, buffer + 100, length - 100)) return 0;

    length = append_packet(buffer, 0, (const unsigned char *)"AT\r", 3);
    memcpy(buffer + length, "\r\n", 2);
    if (!send_all(s, buffer, length + 2)) return 0;
    Sleep(300);

    length = append_packet(buffer, 0, (const unsigned char *)"hello", 5);
    length = append_packet(buffer, length, all_ones, sizeof all_ones);
    if (!send_all(s, buffer, length)) return 0;
    printf("sent 4\n");
    return 1;
}

/* Prints the serial bytes of each frame in the stream: a header, then "[n]" per byte. */
static int print_bursts(const unsigned char *stream, size_t length)
{
    static char hex[65536 / 3 * 2 + 1];
    size_t pos = 0;
    while (pos < length) {
        if (length - pos < sizeof frame_header ||
            memcmp(stream + pos, frame_header, sizeof frame_header) != 0)
            return FAIL_FRAME;
        pos += sizeof frame_header;
        size_t hex_length = 0;
        while (pos < length && stream[pos] == '[') {
            size_t first = ++pos;
            unsigned value = 0;
            while (pos < length && pos - first < 3 && stream[pos] >= '0' && stream[pos] <= '9')
                value = value * 10 + (unsigned)(stream[pos++] - '0');
            int leading_zero = pos - first > 1 && stream[first] == '0';
            if (pos == first || leading_zero || pos == length || stream[pos] != ']' || value > 255)
                return FAIL_FRAME;
            ++pos;
            hex_length += (size_t)sprintf(hex + hex_length, "%02X", value);
        }
        hex[hex_length] = '\0';
        printf("burst %s\n", hex);
    }
    return 0;
}

/* Receives until the frames carry `expected` serial bytes (one "]" each; the header holds none),
 * then prints them. */
static int receive_bursts(SOCKET s, long expected)
{
    static unsigned char stream[65536];
    size_t have = 0;
    long groups = 0;
    DWORD start = GetTickCount();
    while (groups < expected) {
        DWORD waited = GetTickCount() - start;
        if (waited >= receive_timeout_ms || have == sizeof stream) return FAIL_RECEIVE;
        DWORD left = receive_timeout_ms - waited;
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&left, sizeof left);
        int got = recv(s, (char *)stream + have, (int)(sizeof stream - have), 0);
        if (got <= 0) return FAIL_RECEIVE;
        for (int i = 0; i < got; ++i) groups += stream[have + (size_t)i] == ']';
        have += (size_t)got;
    }
    return groups == expected ? print_bursts(stream, have) : FAIL_FRAME;
}

int main(int argc, char **argv)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc != 2) return fail(FAIL_USAGE, "usage: korvenstaler_standin.exe <serial bytes expected>");
    long expected = strtol(argv[1], NULL, 10);

    char address[64], port[16];
    if (!read_handoff(address, sizeof address, port, sizeof port))
        return fail(FAIL_HANDOFF, "C:\\KORVENPLUGIN.CFG is missing or not two lines");
    printf("handoff %s %s\n", address, port);

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return fail(FAIL_CONNECT, "WSAStartup");
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    struct sockaddr_in peer = {0};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = inet_addr(address);
    peer.sin_port = htons((u_short)atoi(port));
    if (s == INVALID_SOCKET || connect(s, (struct sockaddr *)&peer, sizeof peer) != 0)
        return fail(FAIL_CONNECT, "connect");

    if (!send_packets(s)) return fail(FAIL_SEND, "send");
    int status = receive_bursts(s, expected);
    if (status != 0) fail(status, status == FAIL_FRAME ? "malformed frame" : "receive");
    closesocket(s);
    WSACleanup();
    return status;
}
