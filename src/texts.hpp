#pragma once
// Every text the system shows to the user or writes to its log, in one place,
// so code and tests share one copy. Sources elsewhere in src/ stay ASCII
// (a test checks this); "{}" marks where format_text() inserts a value.
//
// Keep the sections in subsystem order and add new texts to their section.

#include <string_view>

namespace vantrel::texts {

// ---- Records and stores ------------------------------------------------

// A save of a store file that exists but could not be read at start-up: the
// file name and the read error.
inline constexpr std::string_view kStoreUnreadable =
    "{} 启动时无法读取（{}），为保护其中的数据不会写入它；请检查该文件后重新启动程序";

// ---- Connection engine -------------------------------------------------

inline constexpr std::string_view kChainLoop =
    "链式代理绕成了环，检查一下各节点的「通过…访问」设置";
inline constexpr std::string_view kChainNodeDeleted = "链路里有节点已被删除，请重新设置链式代理";
inline constexpr std::string_view kMissingAccountField = "缺少必要的账号字段: {}";
inline constexpr std::string_view kUnsupportedNetwork = "不支持的网络类型";
// The item named by kMissingAccountField when the chain is empty.
inline constexpr std::string_view kChainNodeItem = "节点";

// Connection life cycle: ports, connect, engine monitor, auto-connect.
inline constexpr std::string_view kNodeNotFound = "节点不存在";
inline constexpr std::string_view kPortsBusyCleaning =
    "[启动] 端口 {}/{} 已被占用，尝试清理残留的 xray-core";
inline constexpr std::string_view kPortsCleaned = "[启动] 残留 xray-core 已清理，端口已释放";
inline constexpr std::string_view kPortsTaken =
    "端口 {}/{} 被其它程序占用，请关闭占用该端口的程序或在设置里换端口";
inline constexpr std::string_view kChainLog = "[链式] {}（{} 跳）：{}";
inline constexpr std::string_view kChainArrow = " → ";
inline constexpr std::string_view kResourceDirFailed = "资源目录解析失败";
inline constexpr std::string_view kSidecarFailed = "sidecar 解析失败: {}";
inline constexpr std::string_view kXrayStartFailed = "xray 启动失败: {}";
// The engine is started once more on 127.0.0.1 only (never on all interfaces).
inline constexpr std::string_view kConnectRetry =
    "[连接] 127.0.0.1 绑定后本机连不上，重新拉起 xray-core 再试一次（仍只监听 127.0.0.1）";
inline constexpr std::string_view kNotListening =
    "xray 启动后没能监听 {}/{}，可能是端口被占用、安全软件拦截或节点配置有误";
inline constexpr std::string_view kConnectFailedLog = "[连接失败] {}";
inline constexpr std::string_view kSysproxyLog = "[系统代理] {}";
inline constexpr std::string_view kEnableProxyFailed = "开启系统代理失败: {}";
inline constexpr std::string_view kDisableProxyFailed = "关闭系统代理失败: {}";
inline constexpr std::string_view kSysproxyOn = "[系统代理] 已开启 → 127.0.0.1:{}";
inline constexpr std::string_view kXrayErrorLog = "[xray错误] {}";
inline constexpr std::string_view kXrayExitLog = "[xray退出] code={}";
inline constexpr std::string_view kXrayExitRestored = "[xray退出] 已自动还原系统代理";
inline constexpr std::string_view kAutoNodeGone = "[自动连接] 上次使用的节点已不存在，跳过";
inline constexpr std::string_view kAutoFailed = "[自动连接] 失败：{}";
inline constexpr std::string_view kAutoConnected = "[自动连接] 已连接上次使用的节点：{}";

// ---- Node import -------------------------------------------------------

// Subscription and import parser errors (SubError display texts).
inline constexpr std::string_view kSubFetchFailed = "订阅网络请求失败: {}";
inline constexpr std::string_view kSubParseFailed = "订阅解析失败: {}";
inline constexpr std::string_view kSubEmpty = "订阅内容为空或没有可用节点";
// A body that yields more nodes than kMaxNodesPerBody (the detail of kSubParseFailed).
inline constexpr std::string_view kSubTooManyNodes = "节点数超过 {} 个上限";
// YAML proxy-list documents.
inline constexpr std::string_view kYamlReadFailed = "YAML 解析失败: {}";
inline constexpr std::string_view kYamlNoProxies = "YAML 中没有 proxies 字段";
inline constexpr std::string_view kYamlNoUsableEntry =
    "该订阅中 {} 个节点都不是 xray 支持的协议（{}），无法导入";
inline constexpr std::string_view kYamlTypeCount = "{} × {}";
inline constexpr std::string_view kYamlTypeSeparator = "、";
inline constexpr std::string_view kYamlTypesUnknown = "类型未知";
// Import from text and merge.
inline constexpr std::string_view kImportTextEmpty = "内容为空";
inline constexpr std::string_view kImportNothingRecognised =
    "内容里没有可识别的节点：需要 vless:// / vmess:// / trojan:// / ss:// / socks5:// "
    "分享链接，或订阅内容";
inline constexpr std::string_view kImportEmptyBatch = "未解析出任何节点";
inline constexpr std::string_view kImportAllDuplicates = "{} 个节点都已存在，无需重复导入";

// QR-code and clipboard import.
inline constexpr std::string_view kQrImageDataDecodeFailed = "图片数据解码失败: {}";
inline constexpr std::string_view kQrImageDecodeFailed = "图片解码失败: {}";
inline constexpr std::string_view kQrNotFound = "图中未检测到二维码";
inline constexpr std::string_view kQrUnreadable = "二维码存在但无法解码";
inline constexpr std::string_view kClipboardNothingToImport =
    "剪贴板里没有可导入的分享链接或二维码图片";
inline constexpr std::string_view kClipboardImageSizeMismatch = "图像数据与尺寸不匹配";
// Subscriptions.
inline constexpr std::string_view kSubNotFound = "订阅不存在";
inline constexpr std::string_view kSubBodyTooLarge = "响应内容超过 {} MiB 上限";

// ---- Application shell -------------------------------------------------

// Desktop shell: start-up, tray, windows and exit.
inline constexpr std::string_view kNoWebviewCaption = "Vantrel 无法启动：缺少 WebView2";
inline constexpr std::string_view kNoWebviewText =
    "Vantrel 需要运行组件 Microsoft WebView2，当前电脑还没有安装。\n\n"
    "点「是」：自动打开微软官方下载页，安装完成后直接重新打开 Vantrel 即可（不用重启电脑）。\n"
    "点「否」：退出。\n\n"
    "提示：如果公司电脑上其实装过、只是当前账户看不到，请让 IT 以「所有用户」方式安装。";
inline constexpr std::string_view kNoWebviewYes = "是";
inline constexpr std::string_view kNoWebviewNo = "否";
inline constexpr std::string_view kStartupLog = "[启动] {}";
inline constexpr std::string_view kSetupFailed = "Failed to setup app: {}";
// Standard error, exit code 1: the single-instance guard could not be had.
inline constexpr std::string_view kInstanceGuardFailed =
    "Vantrel is not started: it cannot make sure that no other instance is running ({}); "
    "two instances would share the data folder and the proxy snapshot";
inline constexpr std::string_view kTrayShow = "显示主界面";
inline constexpr std::string_view kTrayQuit = "退出 Vantrel";
inline constexpr std::string_view kTrayTooltip = "Vantrel";
inline constexpr std::string_view kTrayBackgroundTooltip =
    "Vantrel 正在托盘后台运行 · 右键可打开或退出";
inline constexpr std::string_view kTrayNotReady = "托盘未初始化";
inline constexpr std::string_view kTrayIconDecodeFailed = "图标解析失败: {}";
inline constexpr std::string_view kTrayIconUpdateFailed = "托盘图标更新失败: {}";
inline constexpr std::string_view kTipTitle = "Vantrel 提示";
inline constexpr std::string_view kTipBuildFailed = "创建托盘提示层失败: {}";
inline constexpr std::string_view kMainRebuildFailed = "重建主窗口失败: {}";

// Command layer: the outer forms of the answers the dispatcher gives itself.
inline constexpr std::string_view kCommandNotFound = "Command {} not found";
inline constexpr std::string_view kInvalidArgs = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view kMissingRequiredKey = "command {} missing required key {}";
// Reader messages inside kInvalidArgs.
inline constexpr std::string_view kStateNotRegistered = "the application state is not registered yet";
inline constexpr std::string_view kPayloadNotObject = "the payload is not a JSON object";
inline constexpr std::string_view kPayloadTooLarge = "the payload is larger than {} MiB";
inline constexpr std::string_view kPayloadUnreadable = "the payload is not valid JSON: {}";
inline constexpr std::string_view kExpectedKind = "invalid type: {}, expected {}";
// A body that ended without answering, or threw.
inline constexpr std::string_view kCommandNoAnswer = "命令没有返回结果";
inline constexpr std::string_view kCommandFailed = "命令执行出错: {}";
// Node commands.
inline constexpr std::string_view kNodeNameEmpty = "节点名称不能为空";
inline constexpr std::string_view kNodeAddressEmpty = "服务器地址不能为空";
inline constexpr std::string_view kNodePortInvalid = "端口需在 1–65535 之间";
inline constexpr std::string_view kViaSelf = "链式代理的上游必须是另一个节点";
inline constexpr std::string_view kViaMissing = "上游节点不存在，可能已经被删掉了";
inline constexpr std::string_view kViaLoop = "这个设置会让链路绕成环，换一个上游试试";
// Settings and start with the desktop session.
inline constexpr std::string_view kSocksPortInvalid = "SOCKS 端口需为 1024–65535 之间的整数";
inline constexpr std::string_view kHttpPortInvalid = "HTTP 端口需为 1024–65535 之间的整数";
inline constexpr std::string_view kPortsEqual = "SOCKS 与 HTTP 端口不能相同";
inline constexpr std::string_view kAutostartWriteFailed = "写入开机自启失败: {}";
inline constexpr std::string_view kAutostartExePathFailed = "获取程序路径失败: {}";
inline constexpr std::string_view kAutostartRemoveFailed = "取消开机自启失败: {}";
// A service the program was assembled without.
inline constexpr std::string_view kServiceMissing = "命令所需的服务不可用: {}";

// Web bridge: answers of the shell's own gate in front of the dispatcher.
inline constexpr std::string_view kCommandNotAllowed = "Command {} not allowed by ACL";
inline constexpr std::string_view kUrlNotAllowed = "Not allowed to open url {}";
inline constexpr std::string_view kBridgeBadMessage =
    "invalid bridge message: expected {cmd: string, args: object}";
inline constexpr std::string_view kBridgeForeignPage = "messages are accepted only from {}";
inline constexpr std::string_view kOpenUrlFailed = "failed to open url {}: {}";

// ---- Network probes -----------------------------------------------------

// TCP latency outcomes.
inline constexpr std::string_view kLatencyTimeout = "超时";
inline constexpr std::string_view kLatencyConnectFailed = "连接失败: {}";
inline constexpr std::string_view kLatencyResolveFailed = "域名解析失败: {}";
inline constexpr std::string_view kLatencyNoAddress = "无法解析地址: {}";
// A background job of a latency command that ended abnormally.
inline constexpr std::string_view kLatencyJobFailed = "latency job failed: {}";
// Exit-IP probe.
inline constexpr std::string_view kExitIpFailed = "获取出口 IP 失败";
// Place labels: country and city joined by U+00B7.
inline constexpr std::string_view kPlaceLabelSeparator = "·";

// Place names: country code -> Chinese name, English city name (exact) -> Chinese name.
struct PlaceName {
  std::string_view key;
  std::string_view name;
};
inline constexpr PlaceName kCountryNames[] = {
    {"US", "美国"},
    {"HK", "香港"},
    {"TW", "台湾"},
    {"MO", "澳门"},
    {"JP", "日本"},
    {"KR", "韩国"},
    {"SG", "新加坡"},
    {"MY", "马来西亚"},
    {"TH", "泰国"},
    {"VN", "越南"},
    {"PH", "菲律宾"},
    {"ID", "印度尼西亚"},
    {"IN", "印度"},
    {"AE", "阿联酋"},
    {"TR", "土耳其"},
    {"IL", "以色列"},
    {"GB", "英国"},
    {"DE", "德国"},
    {"FR", "法国"},
    {"NL", "荷兰"},
    {"BE", "比利时"},
    {"CH", "瑞士"},
    {"AT", "奥地利"},
    {"SE", "瑞典"},
    {"NO", "挪威"},
    {"FI", "芬兰"},
    {"DK", "丹麦"},
    {"PL", "波兰"},
    {"CZ", "捷克"},
    {"ES", "西班牙"},
    {"IT", "意大利"},
    {"PT", "葡萄牙"},
    {"IE", "爱尔兰"},
    {"RU", "俄罗斯"},
    {"UA", "乌克兰"},
    {"CA", "加拿大"},
    {"BR", "巴西"},
    {"AR", "阿根廷"},
    {"CL", "智利"},
    {"MX", "墨西哥"},
    {"AU", "澳大利亚"},
    {"NZ", "新西兰"},
    {"ZA", "南非"},
    {"EG", "埃及"},
    {"CN", "中国"},
};
// "Vancouver" is the city's usual name 温哥华.
inline constexpr PlaceName kCityNames[] = {
    {"Miami", "迈阿密"},
    {"Tokyo", "东京"},
    {"Osaka", "大阪"},
    {"Seoul", "首尔"},
    {"Dubai", "迪拜"},
    {"Paris", "巴黎"},
    {"Dallas", "达拉斯"},
    {"Taipei", "台北"},
    {"Mumbai", "孟买"},
    {"London", "伦敦"},
    {"Berlin", "柏林"},
    {"Moscow", "莫斯科"},
    {"Sydney", "悉尼"},
    {"Fremont", "弗里蒙特"},
    {"Seattle", "西雅图"},
    {"Ashburn", "阿什本"},
    {"Chicago", "芝加哥"},
    {"Phoenix", "凤凰城"},
    {"Atlanta", "亚特兰大"},
    {"Toronto", "多伦多"},
    {"Bangkok", "曼谷"},
    {"Jakarta", "雅加达"},
    {"San Jose", "圣何塞"},
    {"New York", "纽约"},
    {"Vancouver", "温哥华"},
    {"Hong Kong", "香港"},
    {"Singapore", "新加坡"},
    {"Frankfurt", "法兰克福"},
    {"Amsterdam", "阿姆斯特丹"},
    {"Melbourne", "墨尔本"},
    {"Sao Paulo", "圣保罗"},
    {"Luxembourg", "卢森堡"},
    {"São Paulo", "圣保罗"},
    {"Los Angeles", "洛杉矶"},
    {"Santa Clara", "圣克拉拉"},
    {"Kuala Lumpur", "吉隆坡"},
    {"San Francisco", "旧金山"},
    {"New York City", "纽约"},
    {"Silicon Valley", "硅谷"},
};

// ---- Self-update -------------------------------------------------------

// Update check.
inline constexpr std::string_view kUpdateConnectFailed = "连不上更新服务器：{}";
inline constexpr std::string_view kUpdateHttpStatus = "更新服务器返回 HTTP {}";
inline constexpr std::string_view kUpdateManifestInvalid = "更新清单格式不对：{}";
// A hop of an update request that is not https (plain http is allowed for
// literal loopback addresses only, and never after an https hop).
inline constexpr std::string_view kHttpsRequired =
    "只允许 HTTPS 地址（明文 http 仅限本机回环地址，重定向也不能离开 HTTPS）";
// Package download and verification.
inline constexpr std::string_view kUpdateNoUrl = "更新清单里没有这个版本的下载地址";
inline constexpr std::string_view kUpdateDownloadFailed = "下载失败：{}";
inline constexpr std::string_view kUpdateDownloadHttp = "下载失败：HTTP {}";
inline constexpr std::string_view kUpdateDownloadInterrupted = "下载中断：{}";
inline constexpr std::string_view kUpdateSizeMismatch = "文件大小不对：应为 {} 字节，实际 {} 字节";
inline constexpr std::string_view kUpdateDigestMismatch =
    "文件校验失败（SHA-256 不匹配），已取消更新";
// The update folder exists but is not a private folder of this user.
inline constexpr std::string_view kUpdateFolderUnsafe =
    "更新文件夹不安全（不是本用户私有的文件夹），已拒绝使用：{}";
// Hand-over.
inline constexpr std::string_view kUpdateNotOffered =
    "这不是最近一次检查更新得到的版本，请重新检查更新后再安装";
inline constexpr std::string_view kUpdateInstallerForPortable =
    "更新服务器只提供了安装包，便携版不能用它更新，请手动下载便携版";
inline constexpr std::string_view kUpdatePortableForInstalled =
    "更新服务器只提供了便携包，安装版不能用它更新，请手动下载安装包";
inline constexpr std::string_view kUpdateNoInstallDir =
    "找不到安装目录：XDG_DATA_HOME 与 HOME 都没有设置成绝对路径";
inline constexpr std::string_view kUpdateStartFailed = "启动更新程序失败：{}";

}  // namespace vantrel::texts
