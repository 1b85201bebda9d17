/*
 * Builds two tables of Japanese texts from UTF-8 literals, passing them through one helper that
 * converts to Shift JIS or throws. Each public accessor keeps its table in a static of its own,
 * built inside the first call that asks for it and handed out as the same object afterwards. Some
 * entries are whole messages; others are pieces that stand beside a number or a name, so their
 * spaces and bracket halves belong to the wording.
 */
#include "texts.h"

#include <stdexcept>
#include <string_view>

#include "sjis.h"

namespace mirudan {

namespace {

// Throws rather than return a half-converted text, so a bad literal shows on the first use of its
// table. Inside this function `sjis::` still finds the namespace, because lookup of a name before
// `::` ignores functions.
std::string sjis(std::string_view utf8) {
  std::string out;
  if (!sjis::fromUtf8(utf8, out)) {
    throw std::runtime_error("built-in text without a Shift JIS form");
  }
  return out;
}

// A field of Texts that gets no assignment here still compiles and stays an empty string.
Texts build() {
  Texts t;
  t.title_dialogue = sjis("ミルダン <ver 4>");
  t.title = sjis("ミルダン");
  t.edition_txt = sjis("座標&ＤＸＦファイル版");
  t.hint_empty_ends = sjis("文字を入力せずに[RETURN]でプログラムを終了します");
  t.prompt_name = sjis("データ出力時のファイル名を入力してください(拡張子は指定不要)");
  t.prompt_scale = sjis("画面表示時の縮尺の指定してください(1/xxxの様に指定)     1/  ");
  t.prompt_interval = sjis("曲線入力モードの出力間隔を　実寸法（ｍｍ）で　入力して下さい");
  t.refused = sjis("再入力してください");

  // The help lines of the three modes are 20 bytes each: ASCII and half-width kana take one byte,
  // full-width characters two. Here that is 8 through the arrow, 4 + 4 for ﾃﾞｰﾀ入力 and 4 for the
  // two wide spaces.
  t.help_line[0] = sjis("Zﾎﾞﾀﾝ-->ﾃﾞｰﾀ入力　　");
  t.help_line[1] = sjis("1ﾎﾞﾀﾝ-->線分を入力　");
  t.help_line[2] = sjis("2ﾎﾞﾀﾝ-->開始端に連続");
  t.help_line[3] = sjis("3ﾎﾞﾀﾝ-->入力ﾓｰﾄﾞ変更");
  t.help_point[0] = sjis("Zﾎﾞﾀﾝ-->ﾎﾟｲﾝﾄ 入力 0");
  t.help_point[1] = sjis("1ﾎﾞﾀﾝ-->ﾎﾟｲﾝﾄ 入力 1");
  t.help_point[2] = sjis("2ﾎﾞﾀﾝ-->ﾎﾟｲﾝﾄ 入力 0");
  t.help_point[3] = t.help_line[3];
  t.help_curve[0] = sjis("Zﾎﾞﾀﾝ-->連続入力　　");
  t.help_curve[1] = sjis("1ﾎﾞﾀﾝ-->連続入力　　");
  t.help_curve[2] = sjis("2ﾎﾞﾀﾝ-->連続入力　　");
  t.help_curve[3] = t.help_line[3];
  t.help_end = sjis("f･10 -->終了");

  t.title_line = sjis("線分入力モード");
  t.title_point = sjis("ﾎﾟｲﾝﾄ入力モード");
  t.title_curve = sjis("曲線入力モード");

  t.status_segment_end = sjis("線分終");
  t.status_continue = sjis("連続線");
  // The two spaces pad this to 6 bytes, the width of 線分終.
  t.status_closed = sjis("閉鎖  ");
  t.status_point = sjis("ﾎﾟｲﾝﾄ ");
  t.status_stream = sjis("ｽﾄﾘｰﾑ線");
  t.status_end = sjis("終了  ");

  t.taken_back = sjis(" を取り消しました");
  t.times = sjis(" × ");
  t.and_also = sjis("、");
  t.point_taken_back = sjis("最後の点を取り消しました");
  t.nothing_to_take_back = sjis("取り消すものがありません");
  t.beyond_take_back = sjis("これより前は取り消せません");
  t.take_back_after_curve = sjis("取り消しは曲線の終わりに行います");
  t.take_backs_in_row = sjis(" 取り消し");
  t.press_outside_frame = sjis("枠の外です: ﾀﾌﾞﾚｯﾄの範囲は枠の中です");
  t.source_recorded = sjis("記録ﾀﾌﾞﾚｯﾄ(実機はMIRUDAN_COM1=ﾎﾟｰﾄ)");
  t.event_replay_ended = sjis("再生終了: 何かキーを押すと終了します");
  t.record_off_tablet = sjis("ﾀﾌﾞﾚｯﾄの範囲外の値です");
  t.record_cannot_map = sjis("校正で写せない位置です");

  t.solid_line = sjis("実線");
  // Entry 0 is left empty; the modes count from 1.
  t.status_mode[1] = sjis("線分");
  t.status_mode[2] = sjis("ﾎﾟｲﾝﾄ");
  t.status_mode[3] = sjis("曲線");
  t.event_end_waits = sjis("F10: 次のﾀﾌﾞﾚｯﾄ入力で終了します");
  // The count goes between these two pieces, directly in front of the counter 個.
  t.event_end_chain_before = sjis("F10: 未確定の点 ");
  t.event_end_chain_after = sjis("個(1/2で線に) 次の入力で終了");
  t.event_end_again = sjis(" F10再押で即終了");
  t.event_quiet_before = sjis("ﾀﾌﾞﾚｯﾄ待ち ");
  t.event_quiet_after = sjis(": まだ何も受信していません");
  t.event_saved = sjis("保存しました ");
  t.event_not_saved = sjis("保存できません ");
  t.small_before = sjis("端末が小さすぎます: ");
  t.small_between = sjis(" 以上が必要です (今 ");
  t.small_after = sjis(")");
  t.failure_any_key = sjis("何かキーを押すと終了します");
  return t;
}

CalibrationTexts buildCalibration() {
  CalibrationTexts c;
  c.title = sjis("ミルダン　シート校正");
  c.help[0] = sjis("Zﾎﾞﾀﾝ-->校正点入力  ");
  c.help[1] = sjis("1ﾎﾞﾀﾝ-->校正終了    ");
  c.help[2] = sjis("BS   -->前の点取消  ");
  c.help[3] = sjis("f･10 -->中止");
  // These are 20 bytes, as wide as help[1] and help[2], so either pair written over the other
  // leaves no tail.
  c.help_again[0] = sjis("1ﾎﾞﾀﾝ-->表に戻る    ");
  c.help_again[1] = sjis("BS   -->表に戻る    ");
  c.mode_title = sjis("シート校正モード");
  c.status_points = sjis("校正点 ");
  c.press = sjis("点");
  c.press_tail = sjis(" をZで押す");
  c.sheet_tail = sjis(" の図面座標(mm)");
  c.empty_x_finishes = sjis("Xが空なら校正終了");
  c.same_place = sjis("同じ位置の押下です");
  c.same_sheet = sjis("同じ図面座標です");
  c.collinear = sjis("全点が一直線上です");
  c.press_another = sjis("別の点を押して下さい");
  c.press_off_line = sjis("直線外を押して下さい");
  c.take_one_back = sjis("BSで取り消して下さい");
  // The 2 here, the 14 in `full` and the 4 in check_too_few are plain wording and do not follow a
  // limit changed elsewhere.
  c.too_few = sjis("校正点は2点以上必要");
  c.taken_back = sjis("前の点を取消しました");
  c.nothing_to_take_back = sjis("取り消す点なし");
  c.full = sjis("校正点は14点までです");
  c.finish_with_1 = sjis("1ﾎﾞﾀﾝで校正終了");
  c.column_point = sjis("点");
  c.column_tablet = sjis("タブレット(mm)");
  c.column_sheet = sjis("図面(mm)");
  c.column_residual = sjis("残差");
  c.column_loo = sjis("除外");
  // Same order as the numbers in `choose`, which start at 1: model[0] is choice 1.
  c.model[0] = sjis("相似");
  c.model[1] = sjis("アフィン");
  c.model[2] = sjis("射影");
  c.row_rms = sjis("RMS");
  c.row_worst = sjis("最大");
  c.suspect = sjis("押し違いの疑い: 点");
  c.suspect_tail = sjis(" (除外残差が最大)");
  c.choose = sjis("モデル 1 相似 2 アフィン 3 射影  RETURNで");
  c.saved = sjis("保存しました: ");
  c.return_ends = sjis("[RETURN]で終了します");
  c.ground_tail = sjis(" の地上座標(m)");
  c.lonlat_tail = sjis(" の経度X 緯度Y(度)");
  c.not_in_system = sjis("座標系の範囲外です");
  c.row_rms_ground = sjis("RMS(m)");
  c.row_worst_ground = sjis("最大(m)");
  c.row_check = sjis("検証RMS");
  c.check_too_few = sjis("検証には4点以上必要");
  c.resolution = sjis("分解能 ");
  c.nmas_pass = sjis("合格");
  c.nmas_fail = sjis("不合格");
  c.table_keys = sjis("D番号:点を除外/戻す  P番号:押し直す  V:残差図");
  c.no_such_point = sjis("その番号の点はありません");
  c.not_pressed = sjis("押されていない点です(P番号で押す)");
  c.rest_cannot_fit = sjis("残る点では校正できません");
  c.rms_high = sjis("精度不足: 同じ選択をもう一度で保存");
  c.back_to_table = sjis("1ﾎﾞﾀﾝ/BSで表に戻る");
  c.plot_title = sjis("残差図 ");
  c.plot_scale = sjis("矢印は残差の×");
  c.plot_left_out = sjis("紫: 除外した点");
  c.plot_models = sjis("1/2/3: 他のモデル");
  c.back_to_table_return = sjis("RETURNで表に戻る ");
  return c;
}

}  // namespace

// The local static is initialised thread-safely. If build() throws, it counts as not built and the
// next call tries again.
const Texts& texts() {
  static const Texts t = build();
  return t;
}

const CalibrationTexts& calibrationTexts() {
  static const CalibrationTexts t = buildCalibration();
  return t;
}

}  // namespace mirudan
