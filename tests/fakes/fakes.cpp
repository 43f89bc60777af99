// Fakes of the platform interfaces live beside this file, one per interface.
