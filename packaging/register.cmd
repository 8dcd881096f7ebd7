@echo off
rem Registers the Wav Source Filter for each bitness this Windows runs, each DLL with
rem the regsvr32 of its own bitness: on 64-bit Windows bin\x64\wavsource.dll with the
rem 64-bit regsvr32 and bin\x86\wavsource.dll with the 32-bit one in SysWOW64; on
rem 32-bit Windows bin\x86\wavsource.dll only. Run it as administrator.
rem   register.cmd       registers (with the count of capture devices registered
rem                      before, one device when none was)
rem   register.cmd N     registers with N capture devices, "Wav Source Device",
rem                      "Wav Source Device 2" ... "Wav Source Device N" (1 to 16):
rem                      regsvr32 /n /i:N, which changes nothing for a bad N
rem   register.cmd /u    unregisters, every device (what unregister.cmd runs)
rem The exit code is 0 when every DLL was done, else 1.
setlocal
set "package=%~dp0"
set "mode=%~1"
set "flags="
set "hint="
set "done=registered"
set "devices="
if /i "%mode%"=="/u" (
  set "flags=/u"
  set "done=unregistered"
) else if not "%mode%"=="" (
  set "flags=/n /i:%mode%"
  set "hint=register.cmd N: N is a count of capture devices, from 1 to 16"
  set "devices= with %mode% capture device(s)"
)
if not "%~2"=="" (
  echo usage: register.cmd [N ^| /u] 1>&2
  exit /b 1
)

rem A 32-bit cmd on 64-bit Windows is shown SysWOW64 as System32; Sysnative, which
rem only such a cmd sees, is the real System32.
set "native=%SystemRoot%\System32"
if exist "%SystemRoot%\Sysnative\regsvr32.exe" set "native=%SystemRoot%\Sysnative"

if exist "%SystemRoot%\SysWOW64\regsvr32.exe" (
  call :regsvr32 "%native%" x64
  if errorlevel 1 exit /b 1
  call :regsvr32 "%SystemRoot%\SysWOW64" x86
  if errorlevel 1 exit /b 1
) else (
  call :regsvr32 "%native%" x86
  if errorlevel 1 exit /b 1
)
exit /b 0

rem :regsvr32 FOLDER ARCH   runs FOLDER\regsvr32.exe on bin\ARCH\wavsource.dll
:regsvr32
set "dll=%package%bin\%~2\wavsource.dll"
if not exist "%dll%" (
  echo %~2: %dll% is missing 1>&2
  exit /b 1
)
"%~1\regsvr32.exe" /s %flags% "%dll%"
if errorlevel 1 (
  echo %~2: regsvr32 %flags% failed with exit code %errorlevel% on %dll% 1>&2
  if defined hint echo %hint% 1>&2
  exit /b 1
)
echo %~2: %done% %dll%%devices%
exit /b 0
