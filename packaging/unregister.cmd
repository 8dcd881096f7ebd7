@echo off
rem Unregisters the Wav Source Filter of each bitness this Windows runs, as
rem register.cmd registered it, with every capture device. Run it as
rem administrator. The exit code is 0 when every DLL was done, else 1.
call "%~dp0register.cmd" /u
exit /b %errorlevel%
