#!/usr/bin/env python3
"""A user-space link between clients and one server, for the WAN benchmarks.

Every connection pays one round trip before its first byte goes through (the
handshake of a real link); every byte then pays the one-way delay in its
direction, and the server's bytes to all clients share one rate, as on a
player's line. Prints the port it listens on, then serves until killed; with
COUNT_FILE, a SIGTERM first writes there the bytes delivered to clients.

usage: link_emulator.py SERVER_PORT MBIT_PER_S ROUND_TRIP_MS [COUNT_FILE]
"""
import asyncio
import os
import signal
import sys
import time

CHUNK = 64 * 1024
# Chunks on their way per connection and direction at most.
IN_FLIGHT = 64


class Link:
    def __init__(self, mbit, rtt_ms):
        self.bytes_per_s = mbit * 1e6 / 8
        self.one_way = rtt_ms / 2000
        self.free_at = 0.0
        self.delivered = 0

    def arrival(self, size):
        """When size bytes sent now down the shared link reach the client."""
        now = time.monotonic()
        self.free_at = max(self.free_at, now) + size / self.bytes_per_s
        return self.free_at + self.one_way


async def pump(reader, writer, when, link=None):
    # Bytes are read as they come and each chunk is delivered at its own
    # arrival time, so a connection keeps a window of chunks on the way as a
    # real link does, instead of waiting out the delay of one before reading
    # the next. The bounded queue passes the link's backpressure on.
    queue = asyncio.Queue(maxsize=IN_FLIGHT)

    async def deliver():
        while (item := await queue.get()) is not None:
            at, data = item
            delay = at - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)
            writer.write(data)
            await writer.drain()
            if link:
                link.delivered += len(data)

    sender = asyncio.create_task(deliver())
    try:
        while data := await reader.read(CHUNK):
            if sender.done():
                break
            await queue.put((when(len(data)), data))
        await queue.put(None)
        await sender
    except (ConnectionError, asyncio.CancelledError):
        sender.cancel()
    finally:
        try:
            writer.close()
        except Exception:
            pass


async def main():
    server_port, mbit, rtt = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
    link = Link(mbit, rtt)

    async def serve(client_reader, client_writer):
        await asyncio.sleep(2 * link.one_way)  # the handshake's round trip
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", server_port)
        except OSError:
            client_writer.close()
            return
        up = asyncio.create_task(pump(client_reader, server_writer, lambda n: time.monotonic() + link.one_way))
        down = asyncio.create_task(pump(server_reader, client_writer, link.arrival, link))
        await asyncio.gather(up, down)

    if len(sys.argv) > 4:
        def stop():
            with open(sys.argv[4], "w") as f:
                print(link.delivered, file=f)
            # At once, as a server that stops: the system closes every connection.
            os._exit(0)
        asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop)
    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
