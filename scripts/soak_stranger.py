#!/usr/bin/python3
"""A stranger on the System V tables, for scripts/soak.sh --ipc-load.

Usage: soak_stranger.py HELD CHURN FOLDER

Holds HELD segments (attached) and HELD semaphores on random keys of the ftok key space that Qt's
key files in FOLDER fall into (project id 'Q', the folder's device byte), as another Qt program's
regions or any ftok user's objects would, and replaces CHURN of each every second. On SIGTERM or
SIGINT it removes every object it made and exits 0.
"""
import ctypes
import os
import random
import signal
import sys
import time

IPC_CREAT, IPC_EXCL, IPC_RMID = 0o1000, 0o2000, 0

libc = ctypes.CDLL(None, use_errno=True)
libc.shmat.restype = ctypes.c_void_p
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
libc.shmdt.argtypes = [ctypes.c_void_p]


class Stranger:
    def __init__(self, folder):
        # ftok(path, 'Q'): the id in the top byte, the device's low byte, the inode's low 16 bits.
        self.base = (ord("Q") << 24) | ((os.stat(folder).st_dev & 0xFF) << 16)
        self.segments = {}  # key -> (id, address)
        self.semaphores = {}  # key -> id

    def add(self):
        key = self.base | random.randrange(0x10000)
        if key not in self.segments:
            ident = libc.shmget(key, 64, 0o600 | IPC_CREAT | IPC_EXCL)
            if ident >= 0:
                self.segments[key] = (ident, libc.shmat(ident, None, 0))
        key = self.base | random.randrange(0x10000)
        if key not in self.semaphores:
            ident = libc.semget(key, 1, 0o600 | IPC_CREAT | IPC_EXCL)
            if ident >= 0:
                self.semaphores[key] = ident

    def drop_segment(self, key):
        ident, address = self.segments.pop(key)
        libc.shmdt(address)
        libc.shmctl(ident, IPC_RMID, None)

    def drop_semaphore(self, key):
        libc.semctl(self.semaphores.pop(key), 0, IPC_RMID)

    def churn(self, count):
        for _ in range(count):
            if self.segments:
                self.drop_segment(random.choice(list(self.segments)))
            if self.semaphores:
                self.drop_semaphore(random.choice(list(self.semaphores)))
            self.add()

    def remove_all(self):
        for key in list(self.segments):
            self.drop_segment(key)
        for key in list(self.semaphores):
            self.drop_semaphore(key)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    held, churn, folder = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    stranger = Stranger(folder)

    def stop(*_):
        stranger.remove_all()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    while len(stranger.segments) < held:
        stranger.add()
    while True:
        stranger.churn(churn)
        time.sleep(1.0)


if __name__ == "__main__":
    main()
