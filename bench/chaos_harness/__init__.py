"""The chaos run against the built program (bench/chaos), by concern:

- protocol: the frame and packet formats and the checksum, and their check on the worked values;
- program_constants: the numbers the run must agree on with the program, read from its headers;
- devices: the serial device (a pseudo-terminal) and the companion (a loopback client);
- program: the program under test, started in a prefix of its own and watched from outside;
- schedule, events, wire: which events come when, from the seed, and what each one does;
- inbound, outbound, status: the oracles, what must come out and what the program must say;
- rules: the invariants by name;
- run: the event loop, the quiet points and the summary;
- standin, selftest: a stand-in bridge with planted faults, and the runs that must flag each.
"""
