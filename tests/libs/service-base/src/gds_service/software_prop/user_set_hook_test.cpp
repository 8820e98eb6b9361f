// The user-set hook on a camera held in memory (written next).
