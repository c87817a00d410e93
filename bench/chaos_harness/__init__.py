"""The chaos run against the built program (bench/chaos), by concern:

- protocol: the frame and packet formats and the checksum, and their check on the worked values;
- program_constants: the numbers the run must agree on with the program, read from its headers.
"""
