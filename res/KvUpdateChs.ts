<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>kv::AboutDialog</name>
    <message>
        <source>About Korvalen Update</source>
        <translation>关于 Korvalen Update</translation>
    </message>
    <message>
        <source>KvUploader developers</source>
        <translation>KvUploader 开发者</translation>
    </message>
    <message>
        <source>https://example.invalid/kvuploader</source>
        <translation>https://example.invalid/kvuploader</translation>
    </message>
    <message>
        <source>Free to use, with no warranty.</source>
        <translation>免费使用，不提供任何担保。</translation>
    </message>
    <message>
        <source>test firmware (not for real receivers)</source>
        <translation>测试固件（不可用于真实接收机）</translation>
    </message>
    <message>
        <source>firmware from %1</source>
        <translation>固件来源：%1</translation>
    </message>
</context>
<context>
    <name>kv::CoreTexts</name>
    <message>
        <source>The firmware is not the released firmware: %ls. Nothing was sent.</source>
        <translation>该固件不是已发布的固件：%ls。未发送任何数据。</translation>
    </message>
    <message>
        <source>busy: in use by another program</source>
        <translation>忙：正被其他程序使用</translation>
    </message>
    <message>
        <source>busy: </source>
        <translation>忙：</translation>
    </message>
    <message>
        <source>no such device</source>
        <translation>没有此设备</translation>
    </message>
    <message>
        <source>no permission to open it; add your user to the dialout group (sudo usermod -aG dialout $USER) and log in again</source>
        <translation>没有打开它的权限；请把您的用户加入 dialout 组（sudo usermod -aG dialout $USER）后重新登录</translation>
    </message>
    <message>
        <source>not a serial device</source>
        <translation>不是串口设备</translation>
    </message>
    <message>
        <source>cannot be opened</source>
        <translation>无法打开</translation>
    </message>
    <message>
        <source>no serial device found for this port (connect an adapter, or map the port with KVUPLOADER_COM&lt;n&gt; or in the registry file)</source>
        <translation>没有找到此端口对应的串口设备（请连接适配器，或用 KVUPLOADER_COM&lt;n&gt; 或在注册表文件中映射该端口）</translation>
    </message>
    <message>
        <source>cannot be read (%ls)</source>
        <translation>无法读取（%ls）</translation>
    </message>
    <message>
        <source>cannot be written (%ls)</source>
        <translation>无法写入（%ls）</translation>
    </message>
    <message>
        <source>is a folder</source>
        <translation>是一个文件夹</translation>
    </message>
    <message>
        <source>is not a regular file</source>
        <translation>不是普通文件</translation>
    </message>
    <message>
        <source>is larger than 1 MiB</source>
        <translation>大于 1 MiB</translation>
    </message>
    <message>
        <source>is not text in an encoding this program reads (UTF-8, or UTF-16LE with a byte order mark)</source>
        <translation>不是本程序能读取的编码的文本（UTF-8，或带字节顺序标记的 UTF-16LE）</translation>
    </message>
    <message>
        <source>the settings file %ls %ls: it is left as it is, and settings are kept in memory for this run</source>
        <translation>设置文件 %ls %ls：该文件保持原样，本次运行的设置只保存在内存中</translation>
    </message>
    <message>
        <source>stalled: no answer from the receiver for %d s at block address %X</source>
        <translation>停滞：在数据块地址 %2$X 处，接收机 %1$d 秒内没有应答</translation>
    </message>
    <message>
        <source>port lost: COM%d went away</source>
        <translation>端口丢失：COM%d 已断开</translation>
    </message>
    <message>
        <source>port lost: COM%d went away at block address %X</source>
        <translation>端口丢失：COM%d 在数据块地址 %X 处断开</translation>
    </message>
    <message>
        <source>The firmware cannot be used: %ls. Nothing was sent.</source>
        <translation>无法使用该固件：%ls。未发送任何数据。</translation>
    </message>
    <message>
        <source>This program carries test images, not firmware for a receiver, and sends them only to a simulated receiver (a pseudo-terminal). Nothing was sent. Give a folder of real firmware to update this receiver.</source>
        <translation>本程序内置的是测试映像，而不是接收机固件，只会发送给模拟接收机（伪终端）。未发送任何数据。要升级这台接收机，请提供真实固件所在的文件夹。</translation>
    </message>
    <message>
        <source>The checksum list is not signed: its signature file is missing.</source>
        <translation>校验和列表未签名：缺少其签名文件。</translation>
    </message>
    <message>
        <source>The signature does not match: the checksum list was changed after it was signed, or another key signed it.</source>
        <translation>签名不匹配：校验和列表在签名后被修改过，或由其他密钥签名。</translation>
    </message>
    <message>
        <source>The release key is not an Ed25519 key.</source>
        <translation>发布密钥不是 Ed25519 密钥。</translation>
    </message>
    <message>
        <source>The release key cannot be read.</source>
        <translation>无法读取发布密钥。</translation>
    </message>
</context>
<context>
    <name>kv::FileDialogs</name>
    <message>
        <source>All Files (*)</source>
        <translation>所有文件 (*)</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>另存为</translation>
    </message>
</context>
<context>
    <name>kv::FirmwareRefusal</name>
    <message>
        <source>The station cannot start: the checksum list of the released firmware cannot be used, so no receiver would be updated.</source>
        <translation>生产工位无法启动：已发布固件的校验和列表无法使用，因此不会升级任何接收机。</translation>
    </message>
    <message>
        <source>The station cannot start: the released firmware does not hold the images its checksum list names, so no receiver would be updated.</source>
        <translation>生产工位无法启动：已发布固件中没有其校验和列表所列的映像，因此不会升级任何接收机。</translation>
    </message>
    <message>
        <source>KvUploader Station</source>
        <translation>KvUploader 生产工位</translation>
    </message>
</context>
<context>
    <name>kv::HelpWindow</name>
    <message>
        <source>KvUploader Help</source>
        <translation>KvUploader 帮助</translation>
    </message>
    <message>
        <source>&amp;Contents</source>
        <translation>目录(&amp;C)</translation>
    </message>
    <message>
        <source>&amp;Back</source>
        <translation>后退(&amp;B)</translation>
    </message>
    <message>
        <source>&amp;Forward</source>
        <translation>前进(&amp;F)</translation>
    </message>
</context>
<context>
    <name>kv::MainWindow</name>
    <message>
        <source>Connect(&amp;C)</source>
        <translation>连接(&amp;C)</translation>
    </message>
    <message>
        <source>Connect	Shift+F1</source>
        <translation>连接	Shift+F1</translation>
    </message>
    <message>
        <source>Connect opens the selected serial port (see Setup). It is available while no port is open; Esc does the same.</source>
        <translation>连接：打开所选的串口（见“设置”）。仅在没有打开串口时可用；按 Esc 键效果相同。</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Stop closes the open serial port.</source>
        <translation>停止：关闭已打开的串口。</translation>
    </message>
    <message>
        <source>&amp;Setup</source>
        <translation>设置(&amp;S)</translation>
    </message>
    <message>
        <source>Setup chooses the serial port that the next Connect opens. It is available while no port is open.</source>
        <translation>设置：选择下一次“连接”要打开的串口。仅在没有打开串口时可用。</translation>
    </message>
    <message>
        <source>&amp;Exit</source>
        <translation>退出(&amp;E)</translation>
    </message>
    <message>
        <source>Exit closes the port and ends the program.</source>
        <translation>退出：关闭串口并结束程序。</translation>
    </message>
    <message>
        <source>&amp;Update</source>
        <translation>升级(&amp;U)</translation>
    </message>
    <message>
        <source>Update starts an update run on the open port. Switch the receiver on afterwards: the program finds the firmware that fits it and sends it.</source>
        <translation>升级：在已打开的串口上开始升级。然后打开接收机电源，程序会找到与之匹配的固件并发送。</translation>
    </message>
    <message>
        <source>&amp;Language</source>
        <translation>语言(&amp;L)</translation>
    </message>
    <message>
        <source>&amp;English</source>
        <translation>英文(&amp;E)</translation>
    </message>
    <message>
        <source>Shows the program in English from its next start.</source>
        <translation>下次启动时以英文显示程序。</translation>
    </message>
    <message>
        <source>English</source>
        <translation>英文</translation>
    </message>
    <message>
        <source>&amp;Chinese</source>
        <translation>中文(&amp;C)</translation>
    </message>
    <message>
        <source>Shows the program in Chinese from its next start.</source>
        <translation>下次启动时以中文显示程序。</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>中文</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>帮助(&amp;H)</translation>
    </message>
    <message>
        <source>Opens the help pages.</source>
        <translation>打开帮助页面。</translation>
    </message>
    <message>
        <source>&amp;About Korvalen Uploader...</source>
        <translation>关于 Korvalen Uploader(&amp;A)...</translation>
    </message>
    <message>
        <source>Shows the program&apos;s version.</source>
        <translation>显示程序的版本。</translation>
    </message>
    <message>
        <source>About Korvalen Update</source>
        <translation>关于 Korvalen Update</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>连接</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>升级</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Display help for the button, menu or window you click next</source>
        <translation>显示下一次单击的按钮、菜单或窗口的帮助</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>Toolbar</source>
        <translation>工具栏</translation>
    </message>
    <message>
        <source>Click this button, then click a button, a menu item or a part of the window to learn what it does.</source>
        <translation>单击此按钮，再单击某个按钮、菜单项或窗口的某一部分，即可了解它的作用。</translation>
    </message>
    <message>
        <source>The help pages were not found.</source>
        <translation>找不到帮助页面。</translation>
    </message>
    <message>
        <source> [test firmware]</source>
        <translation> [测试固件]</translation>
    </message>
</context>
<context>
    <name>kv::Notices</name>
    <message>
        <source>%1 is the scanner (%2); not a unit</source>
        <translation>%1 是扫描枪（%2），不作为待升级设备</translation>
    </message>
    <message>
        <source>%1 is the device of %2 (%3), which is already a unit</source>
        <translation>%1 与 %2 是同一设备（%3），该设备已在升级</translation>
    </message>
    <message>
        <source>%1 is the device of %2 (%3), which already waits</source>
        <translation>%1 与 %2 是同一设备（%3），该设备已在等待</translation>
    </message>
    <message>
        <source>cannot write the intent of the unit on %1 in %2: %3; should the station stop unexpectedly, this unit gets no record</source>
        <translation>无法在 %2 中写入 %1 上设备的意向文件：%3；如果工位意外停止，该设备将没有记录</translation>
    </message>
    <message>
        <source>%1 waited and is not updated: the station is stopping</source>
        <translation>%1 在等待中，未升级：工位正在停止</translation>
    </message>
    <message>
        <source>cannot append to the records file %1: %2; the record of %3 is held and appended once the file takes records; new units wait</source>
        <translation>无法追加到记录文件 %1：%2；%3 的记录已暂存，记录文件恢复可写后追加；新设备需等待</translation>
    </message>
    <message>
        <source>cannot remove the intent %1: %2; a recovery finds the record in the records file</source>
        <translation>无法删除意向文件 %1：%2；恢复时会在记录文件中找到该记录</translation>
    </message>
    <message>
        <source>cannot keep the record of %1 in its intent %2: %3</source>
        <translation>无法把 %1 的记录保存到其意向文件 %2：%3</translation>
    </message>
    <message>
        <source>the records file %1 takes records again: %2 held record appended</source>
        <translation>记录文件 %1 已恢复可写：已追加 %2 条暂存记录</translation>
    </message>
    <message>
        <source>the records file %1 takes records again: %2 held records appended</source>
        <translation>记录文件 %1 已恢复可写：已追加 %2 条暂存记录</translation>
    </message>
    <message>
        <source>cannot write the metrics file %1: %2</source>
        <translation>无法写入指标文件 %1：%2</translation>
    </message>
    <message>
        <source>waiting for %1 to appear</source>
        <translation>正在等待 %1 出现</translation>
    </message>
    <message>
        <source>%1 appeared; watching it</source>
        <translation>%1 已出现，正在监视</translation>
    </message>
    <message>
        <source>%1 is not a serial port; skipped</source>
        <translation>%1 不是串口，已跳过</translation>
    </message>
    <message>
        <source>cannot watch %1 nor a folder above it any more: %2</source>
        <translation>无法再监视 %1 及其上级目录：%2</translation>
    </message>
    <message>
        <source>cannot watch %1: %2</source>
        <translation>无法监视 %1：%2</translation>
    </message>
    <message>
        <source>standard input ended; no more scans are read</source>
        <translation>标准输入已结束，不再读取扫描</translation>
    </message>
    <message>
        <source>cannot read scans from standard input: %1</source>
        <translation>无法从标准输入读取扫描：%1</translation>
    </message>
    <message>
        <source>the scanner %1 went away; no more scans are read</source>
        <translation>扫描枪 %1 已断开，不再读取扫描</translation>
    </message>
    <message>
        <source>the scanner %1 went away (%2); no more scans are read</source>
        <translation>扫描枪 %1 已断开（%2），不再读取扫描</translation>
    </message>
    <message>
        <source>reload refused: the station goes on with the configuration and the release it had</source>
        <translation>重新加载被拒绝：工位继续使用原有的配置和固件发布</translation>
    </message>
    <message>
        <source>reload refused: the station goes on with the release it had</source>
        <translation>重新加载被拒绝：工位继续使用原有的固件发布</translation>
    </message>
    <message>
        <source>%1: %2 changed; it takes effect at the next start</source>
        <translation>%1：%2 已更改，下次启动时生效</translation>
    </message>
    <message>
        <source>%1: %2 changed; they take effect at the next start</source>
        <translation>%1：%2 已更改，下次启动时生效</translation>
    </message>
    <message>
        <source>reloaded: units that start from now use the release read now (checksum list SHA-256 %1) and the options of %2; units under way finish on theirs</source>
        <translation>已重新加载：此后开始的设备使用刚读取的固件发布（校验和列表 SHA-256 %1）和 %2 中的选项；进行中的设备按原设置完成</translation>
    </message>
    <message>
        <source>reloaded: units that start from now use the release read now (checksum list SHA-256 %1); units under way finish on theirs</source>
        <translation>已重新加载：此后开始的设备使用刚读取的固件发布（校验和列表 SHA-256 %1）；进行中的设备按原设置完成</translation>
    </message>
    <message>
        <source>reloaded: units that start from now use the release read now (no checksum list) and the options of %1; units under way finish on theirs</source>
        <translation>已重新加载：此后开始的设备使用刚读取的固件发布（无校验和列表）和 %1 中的选项；进行中的设备按原设置完成</translation>
    </message>
    <message>
        <source>reloaded: units that start from now use the release read now (no checksum list); units under way finish on theirs</source>
        <translation>已重新加载：此后开始的设备使用刚读取的固件发布（无校验和列表）；进行中的设备按原设置完成</translation>
    </message>
</context>
<context>
    <name>kv::Outcomes</name>
    <message>
        <source>Completed</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>No firmware</source>
        <translation>无匹配固件</translation>
    </message>
    <message>
        <source>Cannot open</source>
        <translation>无法打开</translation>
    </message>
    <message>
        <source>Port busy</source>
        <translation>端口被占用</translation>
    </message>
    <message>
        <source>Timed out</source>
        <translation>超时</translation>
    </message>
    <message>
        <source>Port lost</source>
        <translation>端口丢失</translation>
    </message>
    <message>
        <source>Stalled</source>
        <translation>无响应</translation>
    </message>
    <message>
        <source>Firmware refused</source>
        <translation>固件不可用</translation>
    </message>
    <message>
        <source>Interrupted</source>
        <translation>已中断</translation>
    </message>
    <message>
        <source>The port is in use by another program.</source>
        <translation>端口正被另一个程序使用。</translation>
    </message>
    <message>
        <source>The port is in use by %1 (process %2).</source>
        <translation>端口正被 %1（进程 %2）使用。</translation>
    </message>
    <message>
        <source>The device is not there.</source>
        <translation>设备不存在。</translation>
    </message>
    <message>
        <source>No permission to open the port: add the user to the dialout group and log in again.</source>
        <translation>没有打开端口的权限：请把用户加入 dialout 组，然后重新登录。</translation>
    </message>
    <message>
        <source>The device is not a serial port.</source>
        <translation>该设备不是串口。</translation>
    </message>
    <message>
        <source>The port cannot be opened.</source>
        <translation>无法打开端口。</translation>
    </message>
    <message>
        <source>The firmware file %1 cannot be used: %2. Nothing was sent.</source>
        <translation>固件文件 %1 无法使用：%2。未发送任何数据。</translation>
    </message>
    <message>
        <source>the file is missing</source>
        <translation>文件不存在</translation>
    </message>
    <message>
        <source>cannot be read: %1</source>
        <translation>无法读取：%1</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>不是普通文件</translation>
    </message>
    <message>
        <source>length %1 bytes, expected %2</source>
        <translation>长度为 %1 字节，应为 %2 字节</translation>
    </message>
    <message>
        <source>shorter than it was</source>
        <translation>读取时文件变短了</translation>
    </message>
    <message>
        <source>record %1 (byte %2) has segment byte %3, expected %4 (%5 records of 25, then %6 of 24)</source>
        <translation>第 %1 条记录（字节 %2）的段字节为 %3，应为 %4（先是 %5 条段字节为 25 的记录，然后是 %6 条段字节为 24 的记录）</translation>
    </message>
    <message>
        <source>%1 is not in the list of released firmware. Its SHA-256: %2. Nothing was sent.</source>
        <translation>%1 不在已发布固件的列表中。它的校验值：%2。未发送任何数据。</translation>
    </message>
    <message>
        <source>%1 is not the released firmware. Its SHA-256: %2; the list says %3. Nothing was sent.</source>
        <translation>%1 不是已发布的固件。它的校验值：%2；列表中为 %3。未发送任何数据。</translation>
    </message>
    <message>
        <source>Refused by the line</source>
        <translation>产线拒绝</translation>
    </message>
    <message>
        <source>Line not answering</source>
        <translation>产线无应答</translation>
    </message>
    <message>
        <source>The line refused this unit. Nothing was sent.</source>
        <translation>产线系统拒绝处理这台设备。未发送任何数据。</translation>
    </message>
    <message>
        <source>The line refused this unit: %1. Nothing was sent.</source>
        <translation>产线系统拒绝处理这台设备：%1。未发送任何数据。</translation>
    </message>
    <message>
        <source>The line did not answer whether this unit may be written (%1). Nothing was sent.</source>
        <translation>产线系统未答复这台设备能否写入（%1）。未发送任何数据。</translation>
    </message>
    <message>
        <source>This program carries test images, which go only to a simulated receiver. Nothing was sent.</source>
        <translation>本程序带的是测试映像，只发给模拟接收机。未发送任何数据。</translation>
    </message>
    <message>
        <source>Block address reached: %1.</source>
        <translation>已到块地址：%1。</translation>
    </message>
    <message>
        <source>No firmware for part number %1.</source>
        <translation>没有适合部件号 %1 的固件。</translation>
    </message>
    <message>
        <source>No outcome within %1 s.</source>
        <translation>%1 秒内没有结果。</translation>
    </message>
    <message>
        <source>The adapter went away.</source>
        <translation>适配器已断开。</translation>
    </message>
    <message>
        <source>No answer from the receiver for %1 s.</source>
        <translation>接收机 %1 秒没有应答。</translation>
    </message>
    <message>
        <source>Interrupted before any block was sent.</source>
        <translation>在发送任何数据块之前已中断。</translation>
    </message>
    <message>
        <source>Interrupted at block address %1: the receiver holds a partial image.</source>
        <translation>在块地址 %1 处中断：接收机中的映像不完整。</translation>
    </message>
</context>
<context>
    <name>kv::PortDialog</name>
    <message>
        <source>Port</source>
        <translation>端口</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>取消(&amp;C)</translation>
    </message>
    <message>
        <source>Closes the dialog and keeps the port as it was.</source>
        <translation>关闭对话框，串口保持不变。</translation>
    </message>
    <message>
        <source>Port:</source>
        <translation>端口:</translation>
    </message>
    <message>
        <source>The serial ports that were present when the program started. The next Connect opens the one chosen here.</source>
        <translation>程序启动时已存在的串口。下一次“连接”将打开此处选择的串口。</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>确定(&amp;O)</translation>
    </message>
    <message>
        <source>Takes the chosen port for the next Connect.</source>
        <translation>下一次“连接”使用所选的串口。</translation>
    </message>
</context>
<context>
    <name>kv::ScanBar</name>
    <message>
        <source>Scan a unit&apos;s label</source>
        <translation>扫描设备标签</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>扫描</translation>
    </message>
    <message>
        <source>Scan:</source>
        <translation>扫描:</translation>
    </message>
    <message>
        <source>No scans waiting</source>
        <translation>没有等待中的扫描</translation>
    </message>
    <message>
        <source>Next unit: %1</source>
        <translation>下一台设备：%1</translation>
    </message>
    <message>
        <source>then %1</source>
        <translation>随后：%1</translation>
    </message>
    <message>
        <source>%1 does not match the serial pattern %2; not taken</source>
        <translation>%1 不符合序列号格式 %2；未采用</translation>
    </message>
    <message>
        <source>%1 is already waiting for a unit; taken once</source>
        <translation>%1 已在等待设备；只记一次</translation>
    </message>
    <message>
        <source>%1 already updated at %2 on this station; it waits for the next unit</source>
        <translation>%1 已于 %2 在本工位升级过；它将分配给下一台设备</translation>
    </message>
</context>
<context>
    <name>kv::StationTile</name>
    <message>
        <source>Waiting for a receiver: handshaking</source>
        <translation>等待接收机：正在握手</translation>
    </message>
    <message>
        <source>Part number %1</source>
        <translation>料号 %1</translation>
    </message>
    <message>
        <source>Part number %1, image %2</source>
        <translation>料号 %1，映像 %2</translation>
    </message>
    <message>
        <source>Updating %1 (%2)</source>
        <translation>正在升级 %1 (%2)</translation>
    </message>
    <message>
        <source>%1 left</source>
        <translation>剩余 %1</translation>
    </message>
    <message>
        <source>Completed</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Adapter unplugged</source>
        <translation>适配器已拔出</translation>
    </message>
    <message>
        <source>Serial number %1</source>
        <translation>序列号 %1</translation>
    </message>
</context>
<context>
    <name>kv::StationWindow</name>
    <message>
        <source>Firmware: %1</source>
        <translation>固件：%1</translation>
    </message>
    <message>
        <source>Records: %1</source>
        <translation>记录文件：%1</translation>
    </message>
    <message>
        <source>&amp;Take new units</source>
        <translation>接收新设备(&amp;T)</translation>
    </message>
    <message>
        <source>When off, receivers plugged in are left alone; units under way finish.</source>
        <translation>关闭后，新接入的接收机不会被升级；正在进行的升级会继续完成。</translation>
    </message>
    <message>
        <source>&amp;Sound</source>
        <translation>声音(&amp;S)</translation>
    </message>
    <message>
        <source>A short sound when a unit completes and another when one fails.</source>
        <translation>升级完成和失败时各播放一段不同的短提示音。</translation>
    </message>
    <message>
        <source>Record not written</source>
        <translation>记录未写入</translation>
    </message>
    <message>
        <source>%1; its record is not in the records file</source>
        <translation>%1；其记录未写入记录文件</translation>
    </message>
    <message>
        <source>Record written late</source>
        <translation>记录延迟写入</translation>
    </message>
    <message>
        <source>%1; its record was held and is in the records file now</source>
        <translation>%1；其记录曾被暂存，现已写入记录文件</translation>
    </message>
    <message>
        <source>New units wait until you have seen that records are missing from the records file.</source>
        <translation>在您确认记录文件缺少记录之前，不接收新设备。</translation>
    </message>
    <message>
        <source>The records are in the records file; the server gets them directly or from the records printed on standard error.</source>
        <translation>记录已在记录文件中；服务器会直接收到，或从标准错误输出中打印的记录补录。</translation>
    </message>
    <message>
        <source>Records the spool folder could not take: %1. Click here once the spool folder is seen to.</source>
        <translation>无法写入缓存目录的记录：%1 条。处理好缓存目录后请点击此处。</translation>
    </message>
    <message>
        <source>Records not written: %1. New units wait: click here once the records file is seen to.</source>
        <translation>未写入的记录：%1 条。新设备已暂停接收：处理好记录文件后请点击此处。</translation>
    </message>
    <message>
        <source>Completed %1    Failed %2    Running %3    Units per hour %4    First-pass yield %5</source>
        <translation>完成 %1    失败 %2    进行中 %3    每小时 %4 台    一次通过率 %5</translation>
    </message>
    <message>
        <source>Stopping the units under way...</source>
        <translation>正在停止进行中的升级……</translation>
    </message>
    <message>
        <source>test images built into this program (not for real receivers)</source>
        <translation>本程序内置的测试映像（不可用于真实接收机）</translation>
    </message>
    <message>
        <source>Waiting: taking new units is paused</source>
        <translation>等待中：已暂停接收新设备</translation>
    </message>
    <message>
        <source>Waiting: the records file takes no records</source>
        <translation>等待中：记录文件无法写入记录</translation>
    </message>
    <message>
        <source>Waiting: scan the unit&apos;s label</source>
        <translation>等待中：请扫描设备标签</translation>
    </message>
    <message>
        <source>Present when the station started: unplug and plug in again to update it</source>
        <translation>工位启动时已接入：请拔下后重新插入以进行升级</translation>
    </message>
    <message>
        <source>(by serial number)</source>
        <translation>（按序列号）</translation>
    </message>
    <message>
        <source>(by socket)</source>
        <translation>（按插座）</translation>
    </message>
</context>
<context>
    <name>kv::StopQuestion</name>
    <message>
        <source>Units under way: %1. Stop them and close? Each is recorded as interrupted, and its receiver must be updated again.</source>
        <translation>进行中的升级：%1 台。要停止它们并关闭窗口吗？每台都将记录为已中断，其接收机必须重新升级。</translation>
    </message>
    <message>
        <source>KvUploader Station</source>
        <translation>KvUploader 生产工位</translation>
    </message>
</context>
<context>
    <name>kv::UpdateForm</name>
    <message>
        <source>Message:</source>
        <translation>信息:</translation>
    </message>
    <message>
        <source>The messages of the update runs: the port in use, the receiver that answered, the address of the block sent last, and &quot;Completed!&quot; at the end. The lines of earlier runs stay above the newest one.</source>
        <translation>升级过程的信息：所用的串口、应答的接收机、最后发送的数据块地址，结束时显示 &quot;Completed!&quot;。以前各次升级的信息保留在最新一次的上方。</translation>
    </message>
    <message>
        <source>How much of the firmware has been sent to the receiver in this update run.</source>
        <translation>本次升级中已发送给接收机的固件所占的比例。</translation>
    </message>
    <message>
        <source>The receiver models this program updates, with the release date of the firmware built in for each.</source>
        <translation>本程序可升级的接收机型号，以及各型号内置固件的发布日期。</translation>
    </message>
</context>
</TS>
